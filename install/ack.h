// Acknowledgements of accepted answers: the key, a blank line and a word
// chosen at random from ack_words.
#pragma once

#include <cstdint>

constexpr int ACK_WORD_COUNT = 5;
extern const char* const ack_words[ACK_WORD_COUNT];

// The pseudo-random generator: seeds it, and draws one number 0..32767.
void kv_srand(uint16_t seed);
int16_t kv_rand();

// The index into ack_words that an acknowledgement at the given seconds of the
// clock chooses (the generator seeded with the seconds, one number drawn).
int ack_word_index(uint8_t seconds);

// Writes c, a line break, a line break, the chosen word and a line break,
// seeding the generator from the seconds of the time of day.
void acknowledge(char c);

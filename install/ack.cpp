/*
 * Answers an accepted key with a word picked by reseeding the generator from the clock's seconds,
 * so equal seconds give equal words.
 */
#include "install/ack.h"

#include "install/console_ops.h"
#include "platform/dos/dos_clock.h"

const char* const ack_words[ACK_WORD_COUNT] = {"Good", "Fine", "Thank you", "Okay", "Alright"};

namespace {
uint32_t g_rand_state = 1;
}

// The linear congruential generator of the C library's classic rand().
void kv_srand(uint16_t seed) { g_rand_state = seed; }

int16_t kv_rand() {
  g_rand_state = g_rand_state * 1103515245u + 12345u;
  return static_cast<int16_t>((g_rand_state >> 16) & 0x7FFF);
}

int ack_word_index(uint8_t seconds) {
  // Seed 1 gives state 1103527590 and draws 16838; 16838 % 5 = 3 picks "Okay".
  kv_srand(seconds);
  return kv_rand() % ACK_WORD_COUNT;
}

void acknowledge(char c) {
  const char* word = ack_words[ack_word_index(dos_time_seconds())];
  // Four fixed characters leave room for a word of at most 28.
  char line[32];
  size_t n = 0;
  line[n++] = c;
  line[n++] = '\n';
  line[n++] = '\n';
  for (const char* p = word; *p != '\0'; ++p) line[n++] = *p;
  line[n++] = '\n';
  out_chars(line, n);
}

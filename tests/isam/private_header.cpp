// Built on demand by the tests that check which engine headers a caller can
// reach: HEADER names the one it includes.
#include HEADER

int main() { return 0; }

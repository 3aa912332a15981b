// A transfer of several spans made one span at a time, for the hosts (and the
// memory files) that have no vectored call of their own. No host headers.
#pragma once

#include <cstdint>

#include "platform/dos/dos_file.h"

// Moves the spans one after another from `offset` on with
// step(at, n, offset), which moves up to n bytes as host_read or host_write
// does, until one falls short. Returns the bytes moved, or -1 when the first
// span failed with nothing moved.
template <class Step>
int64_t host_span_by_span(const DosSpan* spans, int count, int64_t offset, Step step) {
  int64_t done = 0;
  for (int i = 0; i < count; ++i) {
    const int64_t r = step(spans[i].at, spans[i].n, offset + done);
    if (r < 0) return done > 0 ? done : -1;
    done += r;
    if (r < spans[i].n) break;
  }
  return done;
}

// A save cleaned in chunks on several threads, where the process has the CPUs for them.
//
// A chunk ends after an empty line (a line of no bytes but CRs): no spawn section goes on
// past one, nor does a header's scan for MORE1, so every chunk is cleaned by the rules of
// stream.h alone, as if it were a save of its own, and the chunks' cleaned bytes one after
// the other are what one cleaner makes of the whole save. The run's thread reads the save
// into chunks and cuts them, cleaner threads clean them, and the run's thread then hands each
// chunk's bytes to the writer and its drops to the sink, in the save's order, the drops'
// line numbers counted on across the chunks.
//
// Where the process has two CPUs or fewer, the cleaning would only take turns with the
// reading and the writing: there the one cleaner of CleanStream runs, as it does on a small
// save (one chunk), on a stretch of the save with no empty line for twice a chunk's size
// (from there to the end), and on the bytes read before a read failed (or a stop).
#pragma once

#include "cleaning/file_layer.h"
#include "cleaning/lines.h"
#include "cleaning/stream.h"

namespace varnholt {

// How many threads CleanSave cleans chunks on, 1 for the one cleaner: options.threads, else
// the environment's VARNHOLT_THREADS (for the tests and benchmarks that run both ways), else
// up to three where the process has three CPUs or more. A VARNHOLT_THREADS or VARNHOLT_CHUNK
// that is not a number in range stops the program with the reason on stderr, rather than
// run another way than the one asked for.
int ChunkCleaners(const StreamOptions& options);

// Cleans every line of in, from its start to its end, into out, as CleanStream does (with the
// same bound on a held section, the same failures, drops told in the same order with the same
// line numbers). Reads in the blocks a LineReader would read. out is not flushed; every
// write handed to it has been made, or has failed, by the time this returns.
StreamEnd CleanSave(ReadableFile& in, LineWriter& out, DropSink& drops,
                    const StreamOptions& options = {});

}  // namespace varnholt

#ifndef QUILLON_MP4_MODEL_INPUT_DECRYPTER_H
#define QUILLON_MP4_MODEL_INPUT_DECRYPTER_H

// Protected stored input is decrypted as it is loaded, so that every output
// works on clear samples and re-encrypts them as it is asked to. The
// decryption itself lives with the other ciphers, in an area above this
// one; it is installed here at start-up.

#include "core/mp4_process_context.h"
#include "mp4/model/mp4_fragment_samples.h"
#include "mp4/model/mp4_sample_table.h"
#include "mp4/model/mp4_track.h"

namespace trov {

/// Decrypts the runs of `samples` whose sample entry is protected and whose
/// key the context holds; decrypted runs' entries of `trak` lose their
/// protection, the others stay as they are.
using sample_decrypter_t = void (*)(mp4_process_context_t& context,
                                    fragment_samples_t& samples, trak_t& trak);

/// Installs the decrypter; done once at start-up, before any request.
/// Returns the decrypter it replaces (null at first).
sample_decrypter_t register_sample_decrypter(sample_decrypter_t decrypter);

/// True when a sample of the table is described by a protected entry.
bool has_protected_samples(sample_table_t const& table);

/// Decrypts the protected samples of a loaded table with the context's
/// decryption keys. A table with protected samples and no installed
/// decrypter fails (TROV_NOT_IMPLEMENTED).
void decrypt_protected_samples(mp4_process_context_t& context,
                               sample_table_t& table);

} // namespace trov

#endif

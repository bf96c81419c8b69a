#ifndef QUILLON_CORE_MP4_REWRITE_H
#define QUILLON_CORE_MP4_REWRITE_H

// Rewriting of player paths below a manifest or media file
// (/v/movie.ism/QualityLevels(100)/Fragments(video=0)) and of HDS
// segment-fragment names (/v/movieSeg1-Frag3) into the path of the file and
// the `file` query option that names the output. Plain byte work, no
// web-server calls and no exceptions: the module's URL translation hook
// runs it on every raw request path, before anything else has looked at it.

#include <cstddef>

namespace trov {

enum class rewrite_result_t
{
  unchanged, ///< not a path these rewriters know; left alone
  rewritten, ///< the buffers hold the new path and query
  bad_index  ///< an HDS name whose segment or fragment number is not valid
};

/// The size of each of the caller's output buffers.
constexpr std::size_t rewrite_buffer_size = 4096;

/// Tries the manifest rewriter (with `handle_ism`), then the HDS rewriter
/// (with `handle_f4f`). The inputs are byte ranges, not zero-terminated;
/// the outputs are written, zero-terminated, only when the result is
/// `rewritten`.
rewrite_result_t mp4_rewrite(char const* uri, std::size_t uri_size,
                             char const* query, std::size_t query_size,
                             char* path_out, std::size_t path_out_size,
                             char* query_out, std::size_t query_out_size,
                             bool handle_ism, bool handle_f4f);

/// Cuts the path after the last component that names a manifest or media
/// file; the rest becomes the `file` option, after the incoming query.
rewrite_result_t rewrite_ism_path(char const* uri, std::size_t uri_size,
                                  char const* query, std::size_t query_size,
                                  char* path_out, std::size_t path_out_size,
                                  char* query_out, std::size_t query_out_size);

/// Turns ".../<name>Seg<n>-Frag<m>" into ".../<name>Seg<n>.f4x" with the
/// last component as the `file` option, before the incoming query.
rewrite_result_t rewrite_hds_fragment(char const* uri, std::size_t uri_size,
                                      char const* query,
                                      std::size_t query_size, char* path_out,
                                      std::size_t path_out_size,
                                      char* query_out,
                                      std::size_t query_out_size);

} // namespace trov

#endif

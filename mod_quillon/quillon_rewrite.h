#ifndef QUILLON_MOD_QUILLON_REWRITE_H
#define QUILLON_MOD_QUILLON_REWRITE_H

// Rewriting of player paths below a manifest or media file
// (/v/movie.ism/QualityLevels(100)/Fragments(video=0)) and of HDS
// segment-fragment names (/v/movieSeg1-Frag3) into the path of the file and
// the `file` query option that names the output. Plain byte work, no
// web-server calls and no exceptions: it runs in the URL translation hook.

#include <cstddef>

namespace trov {
namespace httpd {

enum class rewrite_result_t
{
  unchanged, ///< not a path these rewriters know; left alone
  rewritten, ///< the buffers hold the new path and query
  bad_index  ///< an HDS name whose segment or fragment number is not valid
};

/// The size of each of the caller's output buffers.
constexpr std::size_t rewrite_buffer_size = 4096;

/// Tries the manifest rewriter (with `handle_ism`), then the HDS rewriter
/// (with `handle_f4f`). The outputs are zero-terminated.
rewrite_result_t mp4_rewrite(char const* uri, std::size_t uri_size,
                             char const* query, std::size_t query_size,
                             char* path_out, std::size_t path_out_size,
                             char* query_out, std::size_t query_out_size,
                             bool handle_ism, bool handle_f4f);

rewrite_result_t rewrite_ism_path(char const* uri, std::size_t uri_size,
                                  char const* query, std::size_t query_size,
                                  char* path_out, std::size_t path_out_size,
                                  char* query_out, std::size_t query_out_size);

rewrite_result_t rewrite_hds_fragment(char const* uri, std::size_t uri_size,
                                      char const* query,
                                      std::size_t query_size, char* path_out,
                                      std::size_t path_out_size,
                                      char* query_out,
                                      std::size_t query_out_size);

} // namespace httpd
} // namespace trov

#endif

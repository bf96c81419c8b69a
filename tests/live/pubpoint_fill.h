#ifndef QUILLON_TESTS_LIVE_PUBPOINT_FILL_H
#define QUILLON_TESTS_LIVE_PUBPOINT_FILL_H

// A publishing point in a temporary folder, filled the way ingest fills one
// (tests/live/ingest_request.h), for the readers' tests: its manifest read
// back, a request context to read with, and SQL on its database for the
// hand-made rows that show a fault better than an encoder can.

#include "core/mp4_uri.h"
#include "io/db.h"
#include "io/db_statement.h"
#include "live/ingest_request.h"
#include "manifest/ism.h"

#include "support/temp_files.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace trov_test {

class pubpoint_dir_t
{
public:
  pubpoint_dir_t()
  {
    ::setenv("QUILLON_LOCK_DIR", dir_.file("locks").c_str(), 1);
  }
  ~pubpoint_dir_t() { ::unsetenv("QUILLON_LOCK_DIR"); }
  pubpoint_dir_t(pubpoint_dir_t const&) = delete;
  pubpoint_dir_t& operator=(pubpoint_dir_t const&) = delete;

  std::string file(std::string const& name) const { return dir_.file(name); }
  std::string isml() const { return file("live.isml"); }
  /// A stored media file of the point (in its own folder).
  std::string media(std::string const& name) const { return file("live.isml.d/" + name); }
  std::string database() const { return file("live.db3"); }
  trov::url_t url_of(std::string const& name) const
  {
    return trov::url_t("file://" + file(name));
  }

  /// One whole ingest request for `stream` (the ingest path behind the
  /// .isml).
  void ingest(std::string const& stream, std::string const& body,
              trov::url_args_t const& args = {}) const
  {
    post(isml(), stream, body, args);
  }

  /// The server manifest as the readers open it.
  std::unique_ptr<trov::ism_t> manifest() const { return read_manifest(isml()); }

  /// A read-write connection for hand-made rows.
  std::unique_ptr<trov::db_t> open_database() const
  {
    return std::make_unique<trov::db_t>(url_of("live.db3"), trov::db_mode_write);
  }

private:
  temp_dir_t dir_;
};

/// Bytes as the text the ingest helpers post.
inline std::string text_of(std::vector<uint8_t> const& bytes)
{
  return std::string(bytes.begin(), bytes.end());
}

/// The bytes of a std::string as the database binds a blob.
inline trov::db_bytes_t blob_of(std::string const& bytes)
{
  auto const* data = reinterpret_cast<uint8_t const*>(bytes.data());
  return trov::db_bytes_t{data, data + bytes.size()};
}

/// The end-of-stream box of the ingest body.
inline std::string end_of_stream()
{
  return std::string("\0\0\0\x08mfra", 8);
}

} // namespace trov_test

#endif

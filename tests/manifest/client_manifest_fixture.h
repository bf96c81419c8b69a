#ifndef QUILLON_TESTS_MANIFEST_CLIENT_MANIFEST_FIXTURE_H
#define QUILLON_TESTS_MANIFEST_CLIENT_MANIFEST_FIXTURE_H

// Shared by the client-manifest tests: a request context per test, the
// builder base with the two operations only implementations know, and
// named track records.

#include "manifest/client_manifest.h"
#include "manifest/track_records_fixture.h"
#include "support/context_holder.h"

#include <gtest/gtest.h>

#include <vector>

namespace trov_test {

/// A test with a fresh processing context (default callbacks and lookups).
class context_test_t : public ::testing::Test
{
protected:
  context_holder_t holder_;
  mp4_process_context_t& context_ = holder_.context;
};

/// The builder base as it stands, with empty events and timelines.
struct test_builder_t : trov::create_client_manifest
{
  using create_client_manifest::create_client_manifest;

  std::vector<trov::emsg_t> get_event_messages() override { return {}; }
  trov::fragment_timelines_t
  get_fragment_timelines(trov::smil_switch_t const&) override
  {
    return {};
  }
};

/// A track of a handler and first entry's code with an explicit name.
inline track_t named(char const* handler, char const* code, char const* name)
{
  track_t t{handler};
  t.code = code;
  t.track_name = name;
  return t;
}

} // namespace trov_test

#endif

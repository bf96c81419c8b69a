#include "core/delivery.h"

#include <gtest/gtest.h>

namespace {

using trov::delivery_request_t;

// Each delivery a request can ask for, with the number that named it
// before the deliveries had one word (kept in the failure message, so a
// row reads against the old table): the missing-fragment codes it answers.
TEST(delivery, fragment_codes_of_every_delivery_and_variant)
{
  struct row_t
  {
    delivery_request_t delivery;
    uint32_t old_kind;
    trov_result not_found, missing, not_available, unavailable_503, not_found_404;
  };
  row_t const rows[] = {
    { trov::playout_format_iss, 1, TROV_ISS_FRAGMENT_NOT_FOUND, TROV_ISS_FRAGMENT_MISSING,
      TROV_ISS_FRAGMENT_NOT_AVAILABLE, TROV_ISS_FRAGMENT_NOT_AVAILABLE, TROV_404 },
    { trov::playout_format_hls, 2, TROV_HLS_FRAGMENT_NOT_FOUND, TROV_HLS_FRAGMENT_MISSING,
      TROV_HLS_FRAGMENT_NOT_AVAILABLE, TROV_503, TROV_404 },
    { trov::delivery_hls_keyframes, 16, TROV_HLS_FRAGMENT_NOT_FOUND, TROV_HLS_FRAGMENT_MISSING,
      TROV_HLS_FRAGMENT_NOT_AVAILABLE, TROV_503, TROV_404 },
    { trov::playout_format_hds, 4, TROV_HDS_FRAGMENT_NOT_FOUND, TROV_HDS_FRAGMENT_MISSING,
      TROV_HDS_FRAGMENT_NOT_AVAILABLE, TROV_HDS_FRAGMENT_NOT_AVAILABLE, TROV_503 },
    { trov::playout_format_mpd, 8, TROV_MPD_FRAGMENT_NOT_FOUND, TROV_MPD_FRAGMENT_MISSING,
      TROV_MPD_FRAGMENT_NOT_AVAILABLE, TROV_MPD_FRAGMENT_NOT_AVAILABLE, TROV_404 },
    { trov::delivery_pubpoint_archive, 32, TROV_FRAGMENT_NOT_FOUND, TROV_FRAGMENT_MISSING,
      TROV_FRAGMENT_NOT_AVAILABLE, TROV_503, TROV_404 },
    { trov::playout_format_none, 0, TROV_FRAGMENT_NOT_FOUND, TROV_FRAGMENT_MISSING,
      TROV_FRAGMENT_NOT_AVAILABLE, TROV_503, TROV_404 },
  };
  for(row_t const& row : rows)
  {
    trov::playout_format_t const format = row.delivery.format_;
    SCOPED_TRACE(row.old_kind);
    EXPECT_EQ(trov::fragment_error_for_output(format, TROV_FRAGMENT_NOT_FOUND), row.not_found);
    EXPECT_EQ(trov::fragment_error_for_output(format, TROV_FRAGMENT_MISSING), row.missing);
    EXPECT_EQ(trov::fragment_error_for_output(format, TROV_FRAGMENT_NOT_AVAILABLE),
              row.not_available);
    EXPECT_EQ(trov::fragment_error_for_output(format, TROV_503), row.unavailable_503);
    EXPECT_EQ(trov::fragment_error_for_output(format, TROV_404), row.not_found_404);
    // A failure that is not about a fragment keeps its code.
    EXPECT_EQ(trov::fragment_error_for_output(format, TROV_500), TROV_500);
  }

  EXPECT_EQ(trov::iss_fragment_error(TROV_503), TROV_ISS_FRAGMENT_NOT_AVAILABLE);
  EXPECT_EQ(trov::hls_fragment_error(TROV_FRAGMENT_NOT_FOUND), TROV_HLS_FRAGMENT_NOT_FOUND);
  // Applied once: the 503 of an HDS 404 is not remapped again here.
  EXPECT_EQ(trov::hds_fragment_error(TROV_404), TROV_503);
}

// A bare playout format is its plain variant: a keyframe-only or archive
// request never compares equal to the plain delivery, so code that singles
// out plain HLS leaves keyframe-only playlists alone.
TEST(delivery, a_variant_is_not_its_plain_delivery)
{
  EXPECT_EQ(delivery_request_t(trov::playout_format_hls),
            delivery_request_t(trov::playout_format_hls, trov::delivery_variant_plain));
  EXPECT_NE(trov::delivery_hls_keyframes, delivery_request_t(trov::playout_format_hls));
  EXPECT_EQ(trov::delivery_hls_keyframes.format_, trov::playout_format_hls);
  EXPECT_NE(trov::delivery_pubpoint_archive, delivery_request_t(trov::playout_format_none));
  EXPECT_EQ(trov::delivery_pubpoint_archive.format_, trov::playout_format_none);
  EXPECT_NE(delivery_request_t(trov::playout_format_mpd),
            delivery_request_t(trov::playout_format_hls));
}

} // namespace

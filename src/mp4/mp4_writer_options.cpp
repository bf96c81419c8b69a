#include "mp4/mp4_writer_options.h"

#include "core/mp4_file_format.h"

namespace trov {

namespace {

constexpr uint32_t fourcc_cenc = 0x63656e63; // 'cenc'

// A fraction of exactly x/y, not reduced (0/0 means "no span").
frac64_t exact_fraction(uint64_t x, uint32_t y)
{
  frac64_t f;
  f.x_ = x;
  f.y_ = y;
  return f;
}

} // namespace

mp4_writer_options_t::mp4_writer_options_t(bool prepare_video)
  : prepare_video_(prepare_video),
    output_url_(),
    output_format_(FILE_FORMAT_MP4),
    format_option_(3),
    reference_mode_(false),
    subsamples_(false),
    flag_group_1_{},
    package_mpd_(false),
    flag_group_2_(false),
    hls_fragment_name_("fileSequence"),
    base_url_(),
    name_text_(),
    optional_flag_(false),
    key_value_(),
    flag_group_3_{},
    iframe_playlist_url_(std::string("iframe_index.m3u8")),
    flag_group_4_{},
    text_1_(),
    text_2_(),
    flag_group_5_(false),
    timescale_(0),
    brands_(),
    video_only_(false),
    int_value_1_(0),
    no_video_preparation_(false),
    duration_(exact_fraction(5, 1)),
    int_value_2_(0),
    int_values_2_{ 3, 4, 30 },
    span_(exact_fraction(0, 0)),
    decrypt_flag_(false),
    protection_scheme_(fourcc_cenc),
    int_values_3_{},
    flag_group_6_{},
    video_fourcc_(0),
    sync_samples_only_(false),
    piff_ranges_(false)
{
}

} // namespace trov

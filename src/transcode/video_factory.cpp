/*
 * Picks the concrete stages of a video transcode from a request's options and from sample entry
 * codes. Engine names and encoders sit in two constant tables searched row by row, while the
 * decoder side tests its one accepted code directly. Session and input come in by value and move
 * on into the chosen stage, so a caller using one session for both ends keeps a copy of the shared
 * pointer.
 */
#include "transcode/video_factory.h"

#include "core/mp4_exception.h"
#include "mp4/model/mp4_track.h"
#include "mp4/mp4_sample_entry_codes.h"
#include "transcode/codec_not_implemented.h"
#include "transcode/video_decoder_avc_mfx.h"
#include "transcode/video_encoder_avc_mfx.h"
#include "transcode/video_encoder_jpg_mfx.h"

#include <memory>
#include <utility>

namespace trov {

namespace {

struct transcode_mode_row_t
{
  char const* name;
  uint32_t mode;
};

constexpr transcode_mode_row_t transcode_mode_rows[] = {
  { "transcode_auto", transcode_mode_auto },
  { "transcode_sw", transcode_mode_sw },
  { "transcode_hw", transcode_mode_hw },
};

// The quality is dropped here; the parameter exists so that both adapters fit the one function
// pointer type of the table.
unique_sample_source_ptr create_avc1_encoder_row(mfx_session_ptr session,
                                                 video::frame_source_ptr input,
                                                 video_sample_entry_t const& target,
                                                 uint32_t /*quality*/)
{
  return video::create_mfx_avc1_encoder(std::move(session), std::move(input),
                                        target);
}

unique_sample_source_ptr create_jpeg_encoder_row(mfx_session_ptr session,
                                                 video::frame_source_ptr input,
                                                 video_sample_entry_t const& target,
                                                 uint32_t quality)
{
  return video::create_mfx_jpeg_encoder(
    std::move(session), std::move(input), target.width_, target.height_,
    { target.pixel_aspect_ratio_.x_, target.pixel_aspect_ratio_.y_ }, quality);
}

using video_encoder_factory_t = unique_sample_source_ptr (*)(
  mfx_session_ptr, video::frame_source_ptr, video_sample_entry_t const&,
  uint32_t);

struct video_encoder_row_t
{
  uint32_t fourcc;
  video_encoder_factory_t create;
};

// A code without a row here is refused by create_encoder(), so another output codec needs an
// adapter and a row.
constexpr video_encoder_row_t video_encoder_rows[] = {
  { fourcc::avc1, &create_avc1_encoder_row },
  { make_fourcc("jpeg"), &create_jpeg_encoder_row },
};

} // namespace

uint32_t get_transcode_mode(mp4_options_t const& options)
{
  uint32_t mode = transcode_mode_auto;
  // There is no early exit, so a later match overwrites an earlier one: transcode_hw followed by
  // transcode_sw gives 1.
  for(auto const& arg : options.args)
    for(transcode_mode_row_t const& row : transcode_mode_rows)
      if(arg.first == row.name)
        mode = row.mode;
  return mode;
}

mfx_session_ptr make_mfx_session(mp4_process_context_t* context,
                                 uint32_t engine_mode)
{
  return std::make_shared<mfx_session_impl_t>(context, engine_mode);
}

namespace video {

frame_source_ptr create_decoder(mfx_session_ptr session,
                                unique_sample_source_ptr sample_source)
{
  TROV_ASSERT(sample_source != nullptr);
  // The code is read while the source is still held here, since the return below moves it away.
  uint32_t const code = sample_source->trak().get_sample_entry(1).fourcc_;
  if(code != fourcc::avc1)
    throw_codec_not_implemented("input_codec", code);
  return create_mfx_avc1_decoder(std::move(session), std::move(sample_source));
}

unique_sample_source_ptr create_encoder(mfx_session_ptr session,
                                        frame_source_ptr input,
                                        video_sample_entry_t const& target_entry,
                                        uint32_t quality)
{
  // The pointers are moved only in the row that matches, and that row returns at once, so no later
  // pass sees them emptied.
  for(video_encoder_row_t const& row : video_encoder_rows)
    if(row.fourcc == target_entry.fourcc_)
      return row.create(std::move(session), std::move(input), target_entry,
                        quality);
  throw_codec_not_implemented("output_codec", target_entry.fourcc_);
}

} // namespace video
} // namespace trov

/*
 * Chooses between a remote transcoder and this process, and for the latter assembles decoder,
 * filters and encoder into one pull source. The output format is not given as plain settings: it
 * is read from the sample entry of a second, small target track named by the encoder
 * configuration. Input and target codecs are checked first, then the input's handler type picks
 * the audio or the video path. Each stage takes ownership of the one before it, so whatever is
 * needed from the input has to be read before the decoder takes it.
 */
#include "transcode/transcode_process.h"

#include "codec/aac_util.h"
#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "io/output_buckets_file.h"
#include "mp4/load/mp4_load_moov.h"
#include "mp4/load/mp4_scanner.h"
#include "mp4/mp4_sample_entry_codes.h"
#include "transcode/audio_factory.h"
#include "transcode/transcode_filters.h"
#include "transcode/video_factory.h"
#include "transcode/video_range_filter.h"
#include "transcode/video_timespan_filter.h"

#include <cstring>
#include <memory>
#include <utility>

namespace trov {

namespace {

// The names the checks below print.
constexpr uint32_t FOURCC_avc1 = fourcc::avc1;
constexpr uint32_t FOURCC_jpeg = make_fourcc("jpeg");
constexpr uint32_t FOURCC_lpcm = make_fourcc("lpcm");

// The only transcoder address that means "this process".
constexpr char local_transcoder_url[] = "http://localhost/";

bool is_local_transcoder(char const* url)
{
  return url == nullptr || *url == '\0' || std::strcmp(url, local_transcoder_url) == 0;
}

[[noreturn]] void not_implemented()
{
  throw exception(TROV_NOT_IMPLEMENTED, "Not implemented");
}

// A first, wide check that covers both track kinds; the video path narrows it further with its own
// assertions on the input and target entries.
bool is_accepted_input_codec(uint32_t code)
{
  return code == fourcc::avc1 || code == fourcc::avc3 || code == fourcc::hev1 ||
         code == fourcc::hvc1 || code == fourcc::mp4a;
}

bool is_accepted_target_codec(uint32_t code)
{
  return code == fourcc::avc1 || code == fourcc::avc3 || code == fourcc::hev1 ||
         code == fourcc::hvc1 || code == FOURCC_jpeg || code == FOURCC_lpcm ||
         code == fourcc::mp4a;
}

// A sample source over the track that describes the output: the encoder
// configuration's data: URL holds a small MP4 made by this server.
unique_sample_source_ptr open_target_track(mp4_process_context_t& context,
                                           encoder_config_t const& encoder_config)
{
  mp4_scanner_t scanner(context,
                        buckets_file_create(&context, encoder_config.url_, 0, UINT64_MAX));
  sample_table_t table = load_track_samples(context, scanner, encoder_config.track_id_,
                                            encoder_config.url_, {0, UINT64_MAX});
  // Callers use this source for its track description; its samples are not read here.
  return create_fragment_samples_source_from_sample_table(std::move(table));
}

// The channels the decoder and filters carry: a parametric-stereo target
// is mono on the wire but is fed stereo, which its encoder folds down.
uint32_t get_playout_channels(audio_sample_entry_t const& target)
{
  // Without a codec configuration there is nothing to parse, so such an mp4a entry is treated like
  // the other codecs and its own channel count is used.
  if(target.get_original_fourcc() != fourcc::mp4a || target.codec_config_.empty())
    return target.get_channel_count();
  audio_specific_config_t const asc = get_audio_specific_config(target);
  if(asc.ps_present_flag_ != 1)
    return target.get_channel_count();
  // The channels of the core stream: the entry's own count is already what
  // a decoder puts out. The target comes with the request, so a wrong one
  // is the client's.
  uint32_t const channel_count = asc.get_channel_count();
  // Parametric stereo rebuilds two channels from a mono core, so a core count other than 1
  // contradicts the flag. A core count of 1 leads to the 2 returned below.
  TROV_ASSERT_CODE(TROV_400, channel_count == 1);
  return 2;
}

unique_sample_source_ptr transcoded_audio_samples(mp4_process_context_t& context,
                                                  unique_sample_source_ptr input,
                                                  timespan_t timespan,
                                                  sample_entry_t const& target_entry,
                                                  filter_configs_t const& filter_configs)
{
  // Audio is never cut: a span other than the whole track is refused.
  TROV_ASSERT_CODE(TROV_400, timespan == default_decoder_timespan());
  auto session = std::make_shared<audio::session_impl_t>(&context);
  // The codec lists do not compare kinds: an mp4a input with an avc1 target passes both of them,
  // and this cast is what stops it.
  auto const* target_audio_sample_entry =
    dynamic_cast<audio_sample_entry_t const*>(&target_entry);
  TROV_ASSERT(target_audio_sample_entry != nullptr);
  // Worked out once and given to both the decoder and the filters, which have to agree on it; the
  // encoder gets the target entry itself.
  uint32_t const playout_channels = get_playout_channels(*target_audio_sample_entry);
  audio::unique_filter_ptr chain =
    audio::create_decoder(session, std::move(input), playout_channels);
  chain = append_audio_filters(std::move(chain), session, playout_channels, filter_configs);
  return audio::create_encoder(session, std::move(chain), *target_audio_sample_entry);
}

unique_sample_source_ptr transcoded_video_samples(mp4_process_context_t& context,
                                                  unique_sample_source_ptr input,
                                                  timespan_t timespan,
                                                  sample_entry_t const& target_entry,
                                                  uint32_t quality,
                                                  filter_configs_t const& filter_configs)
{
  // Without options the mode is left to automatic selection.
  uint32_t const mode = context.options_ != nullptr ? get_transcode_mode(*context.options_)
                                                    : transcode_mode_auto;
  mfx_session_ptr session = make_mfx_session(&context, mode);
  TROV_ASSERT(input != nullptr);
  // A copy, because the input moves into the decoder on the next line while the sample entry taken
  // from this track is still used by the filters and the range test further down.
  trak_t const trak = input->trak();
  video::frame_source_ptr chain = video::create_decoder(session, std::move(input));
  // Placed ahead of the configured filters, so they see only frames within the span. The default
  // span means the whole track and adds no stage.
  if(timespan != default_decoder_timespan())
    chain = video::create_timespan_filter(std::move(chain), timespan.begin_, timespan.end_);

  auto const* input_video_sample_entry =
    dynamic_cast<video_sample_entry_t const*>(&trak.get_sample_entry(1));
  TROV_ASSERT(input_video_sample_entry != nullptr);
  video_sample_entry_t const& input_sample_entry = *input_video_sample_entry;
  TROV_ASSERT(input_sample_entry.fourcc_ == FOURCC_avc1);
  chain = append_video_filters(std::move(chain), session, input_sample_entry, filter_configs);

  auto const* target_video_entry = dynamic_cast<video_sample_entry_t const*>(&target_entry);
  TROV_ASSERT(target_video_entry != nullptr);
  video_sample_entry_t const& target_video_sample_entry = *target_video_entry;
  // Of the accepted video targets, these two are the ones this path encodes.
  TROV_ASSERT(target_video_sample_entry.fourcc_ == FOURCC_avc1 ||
              target_video_sample_entry.fourcc_ == FOURCC_jpeg);
  // JPEG samples are full range; the video's are limited unless it says so.
  if(target_video_sample_entry.fourcc_ == FOURCC_jpeg &&
     !input_sample_entry.colr_.full_range_flag_)
    chain = video::create_full_range_filter(std::move(chain));
  // Any range conversion was added after the configured filters, so a logo they drew is converted
  // together with the picture.
  return video::create_encoder(session, std::move(chain), target_video_sample_entry,
                               quality);
}

unique_sample_source_ptr transcoded_samples(mp4_process_context_t& context,
                                            unique_sample_source_ptr input,
                                            timespan_t timespan,
                                            filter_configs_t const& filter_configs,
                                            encoder_config_t const& encoder_config)
{
  TROV_ASSERT(input != nullptr);
  trak_t const input_trak = input->trak();
  // MP4 numbers sample descriptions from 1, so a track with several is judged by its first.
  sample_entry_t const& input_entry = input_trak.get_sample_entry(1);
  if(!is_accepted_input_codec(input_entry.fourcc_))
    not_implemented();

  // Opened only after the input's codec is accepted, so a refused input costs no read of the
  // target. It must stay in scope until the return, since target_entry refers into its track.
  unique_sample_source_ptr target = open_target_track(context, encoder_config);
  sample_entry_t const& target_entry =
    target->trak().get_sample_entry(encoder_config.sample_description_index_);
  if(!is_accepted_target_codec(target_entry.fourcc_))
    not_implemented();

  // The input's kind decides, not the target's; each path then checks that the target is of the
  // same kind. Quality applies to video alone and is dropped for audio.
  if(get_handler_type(input_entry) == fourcc::soun)
    return transcoded_audio_samples(context, std::move(input), timespan, target_entry,
                                    filter_configs);
  return transcoded_video_samples(context, std::move(input), timespan, target_entry,
                                  encoder_config.quality_, filter_configs);
}

} // namespace

unique_sample_source_ptr transcode(mp4_process_context_t& context,
                                   unique_sample_source_ptr input,
                                   pipeline_config_t const& pipeline_config)
{
  // The input is moved into whichever path is taken, so the caller's pointer is given up either
  // way.
  if(is_local_transcoder(context.transcode_proxy_pass_))
    return transcode_local(context, std::move(input), pipeline_config);
  return transcode_remote(context, std::move(input), pipeline_config);
}

unique_sample_source_ptr transcode_local(mp4_process_context_t& context,
                                         unique_sample_source_ptr input,
                                         pipeline_config_t const& pipeline_config)
{
  TROV_ASSERT(input != nullptr);
  // The track id selects nothing here, as the input is already a single track; the comparison
  // catches a pipeline that was written for another one. It reads through the input, hence the
  // null check before it.
  TROV_ASSERT(pipeline_config.decoder_config_.track_id_ == input->trak().tkhd_.track_id_);
  return transcoded_samples(context, std::move(input),
                            pipeline_config.decoder_config_.timespan_,
                            pipeline_config.filter_configs_,
                            pipeline_config.encoder_config_);
}

} // namespace trov

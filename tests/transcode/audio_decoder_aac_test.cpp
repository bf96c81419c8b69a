// The AAC decoder stage over the project's AAC library: ffmpeg-made AAC-LC
// files (mono, stereo, 5.1; 44.1 and 48 kHz) decode to the PCM ffmpeg
// decodes from the same access units (within one unit per value), with the
// encoder's priming dropped as the edit list says; the library's mixing to
// fewer or more channels; refused inputs. The library is found beside this
// test program, as the module finds it beside itself.
//
// No HE-AAC encoder is installed here, so HE-AAC decoding has no fixture.

#include "transcode/audio_decoder_aac.h"

#include "core/mp4_exception.h"
#include "input/mp4_sample_source.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/mp4_video_prep_media.h"
#include "support/peers.h"
#include "support/temp_files.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace trov_test;

struct aac_file_t
{
  char const* name;
  int channels;
  int rate;
  char const* layout;
};

constexpr aac_file_t aac_files[] = {
  {"mono44", 1, 44100, "mono"},
  {"stereo48", 2, 48000, "stereo"},
  {"stereo44", 2, 44100, "stereo"},
  {"surround48", 6, 48000, "5.1"},
};

class aac_media_t
{
public:
  static aac_media_t& get()
  {
    static aac_media_t media;
    return media;
  }

  bool available() const { return made_; }
  std::string path(std::string const& name) const { return dir_.file(name + ".mp4"); }

private:
  aac_media_t()
  {
    if(!have_program("ffmpeg"))
      return;
    std::string command;
    for(aac_file_t const& f : aac_files)
    {
      // A different tone per channel, so a channel mixed into the wrong
      // place shows.
      std::string sources;
      std::string inputs;
      for(int c = 0; c != f.channels; ++c)
      {
        sources += " -f lavfi -i sine=frequency=" + std::to_string(220 * (c + 1)) +
                   ":sample_rate=" + std::to_string(f.rate) + ":duration=1.3";
        inputs += "[" + std::to_string(c) + ":a]";
      }
      std::string const filter =
        f.channels == 1 ? std::string("anull")
                        : inputs + "join=inputs=" + std::to_string(f.channels) +
                            ":channel_layout=" + f.layout;
      command += "( ffmpeg -nostdin -hide_banner -loglevel error -y" + sources +
                 " -filter_complex '" + filter + "' -c:a aac -b:a 96k '" + path(f.name) +
                 "' ) & ";
    }
    run_command(command + "wait");
    for(aac_file_t const& f : aac_files)
      read_bytes(path(f.name));
    made_ = true;
  }

  temp_dir_t dir_;
  bool made_ = false;
};

std::shared_ptr<trov::audio::session_impl_t> make_session()
{
  return std::make_shared<trov::audio::session_impl_t>(nullptr);
}

trov::unique_sample_source_ptr file_source(std::string const& path)
{
  return trov::create_fragment_samples_source_from_sample_table(
    trov_test::load_track(read_bytes(path), trov::make_fourcc("soun")));
}

std::vector<int16_t> decode_all(trov::audio::filter_t& decoder, uint32_t channels)
{
  std::vector<int16_t> values;
  for(;;)
  {
    trov::audio::buffer_t buffer = decoder.next();
    EXPECT_EQ(buffer.num_channels_, channels);
    if(buffer.num_samples_ == 0)
      break;
    values.insert(values.end(), buffer.data(), buffer.data() + buffer.size());
  }
  // The end stays the end.
  EXPECT_EQ(decoder.next().num_samples_, 0u);
  return values;
}

std::vector<uint8_t> ffmpeg_decode(std::string const& path, std::string const& format)
{
  temp_dir_t dir;
  std::string const out = dir.file("pcm.raw");
  run_command("ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + path +
              "' -f " + format + " '" + out + "'");
  return read_bytes(out);
}

std::vector<int16_t> ffmpeg_pcm(std::string const& path)
{
  std::vector<uint8_t> const bytes = ffmpeg_decode(path, "s16le");
  std::vector<int16_t> values(bytes.size() / 2);
  std::memcpy(values.data(), bytes.data(), values.size() * 2);
  return values;
}

std::vector<float> ffmpeg_floats(std::string const& path)
{
  std::vector<uint8_t> const bytes = ffmpeg_decode(path, "f32le");
  std::vector<float> values(bytes.size() / 4);
  std::memcpy(values.data(), bytes.data(), values.size() * 4);
  return values;
}

int16_t to_pcm(float value)
{
  long const scaled = std::lrintf(value * 32768.0f);
  return int16_t(scaled > 32767 ? 32767 : scaled < -32768 ? -32768 : scaled);
}

// Ours runs on past ffmpeg's end (ffmpeg also cuts the last frame's padding
// the edit list leaves out) by less than a frame; up to there, the values
// are within one unit.
void expect_same_pcm(std::vector<int16_t> const& ours, std::vector<int16_t> const& want,
                     int channels, std::string const& name)
{
  ASSERT_GE(ours.size(), want.size()) << name;
  EXPECT_LT(ours.size() - want.size(), std::size_t(1024 * channels)) << name;
  ASSERT_GT(want.size(), std::size_t(44100 * channels)) << name;
  std::size_t worst_at = 0;
  int worst = 0;
  for(std::size_t i = 0; i != want.size(); ++i)
  {
    int const d = std::abs(int(ours[i]) - int(want[i]));
    if(d > worst)
    {
      worst = d;
      worst_at = i;
    }
  }
  EXPECT_LE(worst, 1) << name << " value " << worst_at << ": " << ours[worst_at]
                      << " against " << want[worst_at];
}

class aac_decoder_test : public ::testing::Test
{
protected:
  void SetUp() override
  {
    if(!aac_media_t::get().available())
      QUILLON_SKIP_WITHOUT_PEER("ffmpeg is not installed");
  }

  std::string path(std::string const& name) const { return aac_media_t::get().path(name); }
};

TEST_F(aac_decoder_test, pcm_equals_ffmpeg_decode_of_the_same_access_units)
{
  for(aac_file_t const& f : aac_files)
  {
    auto decoder =
      trov::audio::create_aac_decoder(make_session(), file_source(path(f.name)), f.channels);
    std::vector<int16_t> const ours = decode_all(*decoder, f.channels);
    expect_same_pcm(ours, ffmpeg_pcm(path(f.name)), f.channels, f.name);
  }
}

// 5.1 to stereo: L = FL + 0.7071 (FC + SL), R = FR + 0.7071 (FC + SR), LFE
// left out; stereo to mono: the mean; mono to stereo: the same values twice.
TEST_F(aac_decoder_test, library_mixes_to_the_channels_asked_for)
{
  struct mix_case_t
  {
    char const* name;
    int in_channels;
    int out_channels;
  };
  constexpr float k = 0.70710678f;
  for(mix_case_t const c : {mix_case_t{"surround48", 6, 2}, mix_case_t{"stereo48", 2, 1},
                            mix_case_t{"mono44", 1, 2}})
  {
    std::vector<float> const in = ffmpeg_floats(path(c.name));
    std::vector<int16_t> want;
    for(std::size_t i = 0; i + std::size_t(c.in_channels) <= in.size(); i += std::size_t(c.in_channels))
    {
      float const* v = &in[i];
      if(c.in_channels == 6)
      {
        want.push_back(to_pcm(v[0] + k * v[2] + k * v[4]));
        want.push_back(to_pcm(v[1] + k * v[2] + k * v[5]));
      }
      else if(c.in_channels == 2)
        want.push_back(to_pcm(0.5f * v[0] + 0.5f * v[1]));
      else
      {
        want.push_back(to_pcm(v[0]));
        want.push_back(to_pcm(v[0]));
      }
    }
    auto decoder = trov::audio::create_aac_decoder(make_session(), file_source(path(c.name)),
                                                   c.out_channels);
    expect_same_pcm(decode_all(*decoder, c.out_channels), want, c.out_channels, c.name);
  }
}

TEST_F(aac_decoder_test, refuses_a_track_that_is_not_aac_audio)
{
  trov::sample_table_t table =
    trov_test::load_track(read_bytes(path("stereo48")), trov::make_fourcc("soun"));
  auto& entry = dynamic_cast<trov::audio_sample_entry_t&>(table.trak_.get_sample_entry(1));
  entry.codec_config_.clear();
  auto source = trov::create_fragment_samples_source_from_sample_table(std::move(table));
  trov_test::failure_text(
    [&] { trov::audio::create_aac_decoder(make_session(), std::move(source), 2); }, TROV_415);
}

TEST_F(aac_decoder_test, refuses_a_channel_count_the_library_cannot_mix_to)
{
  for(uint32_t channels : {0u, 9u})
    trov_test::expect_failure_containing(
      [&] {
        trov::audio::create_aac_decoder(make_session(), file_source(path("stereo48")), channels);
      },
      TROV_500, "channels >= 1 && channels <= aac_decoder_max_channels");
}

} // namespace

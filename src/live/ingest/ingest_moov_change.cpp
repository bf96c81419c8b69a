#include "live/ingest/ingest_moov_change.h"

#include "core/mp4_exception.h"
#include "core/mp4_util.h"
#include "mp4/mp4_box_reader.h"
#include "mp4/mp4_views_fragment.h"
#include "mp4/mp4_views_movie.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/model/mp4_track.h"

#include <utility>
#include <vector>

namespace trov {

namespace {

// What a track's stored fragments are read through: the kind of track,
// its timescale, and per sample description its code and the codec
// configuration a decoder is set up with. Bit rates and buffer sizes,
// which encoders (and the MPEG-TS ingest) state anew with every
// announcement, do not count.
struct track_reading_t
{
  uint32_t handler_ = 0;
  uint32_t timescale_ = 0;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> entries_;
};

track_reading_t reading_of(trak_i const& view)
{
  trak_t const trak(view);
  track_reading_t reading;
  reading.handler_ = trak.mdia_.hdlr_.handler_type_;
  reading.timescale_ = trak.mdia_.mdhd_.timescale_;
  for(auto const& entry : trak.mdia_.minf_.stbl_.stsd_.sample_entries_)
  {
    std::vector<uint8_t> config;
    try
    {
      config = get_codec_private_data(*entry);
    }
    catch(exception const&)
    {
      config = entry->codec_config_;
    }
    reading.entries_.emplace_back(entry->fourcc_, std::move(config));
  }
  return reading;
}

} // namespace

std::string moov_change(uint8_t const* stored_first, uint8_t const* stored_last,
                        uint8_t const* fresh_first, uint8_t const* fresh_last,
                        uint32_t& track_id)
{
  moov_i const stored(
    box_reader::box_t(stored_first, static_cast<uint64_t>(stored_last - stored_first)));
  box_reader const fresh(
    box_reader::box_t(fresh_first, static_cast<uint64_t>(fresh_last - fresh_first)));
  for(box_reader::const_iterator it = fresh.begin(); it != fresh.end(); ++it)
  {
    box_reader::box_t const box = *it;
    if(box.type() != make_fourcc("trak") || box.size() <= 8)
      continue;
    trak_i const trak(box);
    track_id = tkhd_i(*trak.tkhd_).get_track_id();
    track_reading_t was;
    try
    {
      was = reading_of(stored.find_trak(track_id));
    }
    catch(exception const& e)
    {
      if(e.get_result() != TROV_MISSING_TRAK)
        throw;
      continue; // a new track: nothing stored to read
    }
    track_reading_t const now = reading_of(trak);
    std::string const track = "track " + std::to_string(track_id) + ": ";
    if(now.handler_ != was.handler_)
      return track + "another kind of track (" + fourcc_to_string(now.handler_) + ", stored " +
             fourcc_to_string(was.handler_) + ")";
    if(now.timescale_ != was.timescale_)
      return track + "another timescale (" + std::to_string(now.timescale_) + ", stored " +
             std::to_string(was.timescale_) + ")";
    if(now.entries_ != was.entries_)
      return track + "other sample descriptions (codec settings)";
  }
  track_id = 0;
  return std::string();
}

} // namespace trov

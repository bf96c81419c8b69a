/*
 * Writes a pipeline configuration as text by appending to a caller's buffer, front to back.
 * write_pipeline_text() sets the frame and hands decoder, filters and encoder to one helper each;
 * the filters go through a visitor that prints a name and its arguments. Optional fields have
 * their meaning by position, so a default is left out only when nothing after it in its list has
 * to be written. The parser relies on the same names, order and defaults.
 */
#include "transcode/pipeline_text.h"

#include "core/mp4_util.h"
#include "io/corebuf.h"

#include <cstddef>
#include <cstdint>

namespace trov {

namespace {
// Named, so that the helpers stay apart from other files' in a unity build.
namespace pipeline_writer {

void put_text(corebuf& out, char const* text, std::size_t size)
{
  out.sputn(text, static_cast<std::streamsize>(size));
}

void put_text(corebuf& out, std::string const& text)
{
  put_text(out, text.data(), text.size());
}

void put_char(corebuf& out, char c)
{
  out.sputc(c);
}

void put_number(corebuf& out, uint64_t value)
{
  put_text(out, to_decimal_u64(value));
}

// "(t1,t2,...)": the pts and keyframe lists.
void put_times(corebuf& out, pts_list_t const& times)
{
  put_char(out, '(');
  for(std::size_t i = 0; i != times.size(); ++i)
  {
    if(i != 0)
      put_char(out, ',');
    put_number(out, times[i]);
  }
  put_char(out, ')');
}

// "(a,b)": a pair of numbers in a list of their own.
void put_pair(corebuf& out, uint64_t a, uint64_t b)
{
  put_char(out, '(');
  put_number(out, a);
  put_char(out, ',');
  put_number(out, b);
  put_char(out, ')');
}

// Writes each filter configuration as "name(arguments)".
class serializer_t : public filter_config_visitor_t
{
public:
  // Keeps nothing but the buffer reference, so one object can write a whole filter list.
  explicit serializer_t(corebuf& out) : out_(out) {}

  void visit(pts_filter_config_t const& config) override
  {
    times("pts", config.ptss_);
  }

  void visit(tile_filter_config_t const& config) override
  {
    open("tile");
    put_number(out_, config.width_);
    put_char(out_, ',');
    put_number(out_, config.height_);
    // The third element has no field; it is always 0.
    put_text(out_, ",0", 2);
    close();
  }

  void visit(resize_filter_config_t const& config) override
  {
    open("resize");
    put_number(out_, config.width_);
    put_char(out_, ',');
    put_number(out_, config.height_);
    uint32_t const rectangle[] = {config.crop_x_, config.crop_y_,
                                  config.crop_width_, config.crop_height_};
    // Drops zeros from the end only. {10, 0, 0, 0} gives "resize(320,180,10)", while {0, 0, 160,
    // 90} is written in full, because leaving out its zeros would shift the sizes into the
    // position fields. Testing `written` first keeps the index from going below 0 when all four
    // are 0.
    std::size_t written = 4;
    while(written != 0 && rectangle[written - 1] == 0)
      --written;
    for(std::size_t i = 0; i != written; ++i)
    {
      put_char(out_, ',');
      put_number(out_, rectangle[i]);
    }
    close();
  }

  void visit(grayscale_logo_filter_config_t const& config) override
  {
    logo("grayscale_logo", config);
  }

  void visit(color_logo_filter_config_t const& config) override
  {
    logo("color_logo", config);
  }

  void visit(keyframe_filter_config_t const& config) override
  {
    times("keyframe", config.ptss_);
  }

  void visit(samplerate_filter_config_t const& config) override
  {
    open("samplerate");
    put_pair(out_, config.output_samplerate_, config.input_samplerate_);
    close();
  }

  void visit(interval_filter_config_t const& config) override
  {
    open("interval");
    // Unreduced, to match operator==: 2/4 is written as (2,4) and reads back equal.
    put_pair(out_, config.interval_.x_, config.interval_.y_);
    close();
  }

  void visit(timespan_filter_config_t const& config) override
  {
    open("timespan");
    // The whole track is written as "timespan()", which the parser fills with the default span.
    if(config.timespan_ != default_decoder_timespan())
      put_pair(out_, config.timespan_.begin_, config.timespan_.end_);
    close();
  }

private:
  void open(char const* name)
  {
    write_escaped(out_, name);
    put_char(out_, '(');
  }

  void close() { put_char(out_, ')'); }

  // pts and keyframe: a filter that is nothing but its list of times.
  void times(char const* name, pts_list_t const& ptss)
  {
    open(name);
    put_times(out_, ptss);
    close();
  }

  void logo(char const* name, logo_filter_fields_t const& config)
  {
    open(name);
    write_escaped(out_, config.url_.to_string());
    put_char(out_, ',');
    put_number(out_, config.x_);
    put_char(out_, ',');
    put_number(out_, config.y_);
    // A maximum that is set forces the minimum out too, even at its default, since the parser
    // takes the first key as the minimum. Keys (16, 256) give ",16" and (16, 235) give ",16,235".
    bool const with_max = config.luma_key_max_ != luma_key_off;
    if(with_max || config.luma_key_min_ != luma_key_off)
    {
      put_char(out_, ',');
      put_number(out_, config.luma_key_min_);
    }
    if(with_max)
    {
      put_char(out_, ',');
      put_number(out_, config.luma_key_max_);
    }
    close();
  }

  corebuf& out_;
};

void write_decoder(corebuf& out, decoder_config_t const& config)
{
  write_escaped(out, "streaming_decoder");
  put_char(out, '(');
  // A span needs the track ID in front of it: track 1 over (0, 90000) gives "(1,(0,90000))", track
  // 2 over its whole length "(2)", and track 1 over its whole length "()".
  bool const whole = config.timespan_ == default_decoder_timespan();
  if(!whole || config.track_id_ != 1)
    put_number(out, config.track_id_);
  if(!whole)
  {
    put_char(out, ',');
    put_pair(out, config.timespan_.begin_, config.timespan_.end_);
  }
  put_char(out, ')');
}

void write_filters(corebuf& out, filter_configs_t const& configs)
{
  serializer_t serializer(out);
  put_char(out, '(');
  for(std::size_t i = 0; i != configs.size(); ++i)
  {
    if(i != 0)
      put_char(out, ',');
    configs[i].accept(serializer);
  }
  put_char(out, ')');
}

void write_encoder(corebuf& out, encoder_config_t const& config)
{
  write_escaped(out, "encoder");
  put_text(out, "((", 2);
  write_escaped(out, config.url_.to_string());
  if(config.track_id_ != 1)
  {
    put_char(out, ',');
    put_number(out, config.track_id_);
  }
  put_char(out, ')');
  // Quality comes after the index, so quality 80 with index 1 still writes ",1,80"; with both at
  // their defaults the outer list ends after the inner one.
  bool const with_quality = config.quality_ != 100;
  if(with_quality || config.sample_description_index_ != 1)
  {
    put_char(out, ',');
    put_number(out, config.sample_description_index_);
  }
  if(with_quality)
  {
    put_char(out, ',');
    put_number(out, config.quality_);
  }
  put_char(out, ')');
}

} // namespace pipeline_writer
} // namespace

void write_escaped(corebuf& out, std::string const& text)
{
  using namespace pipeline_writer;
  // Without "~e" an empty text would leave no bytes, which the parser takes for a missing one.
  if(text.empty())
  {
    put_text(out, "~e", 2);
    return;
  }
  for(char const c : text)
  {
    switch(c)
    {
    case '(':
    case ')':
    case ',':
    case '~':
      put_char(out, '~');
      put_char(out, c);
      break;
    case '/':
      // Not '~' and the byte as above, since that would still leave a '/' and split the path
      // segment. "a/b,c" becomes "a~sb~,c".
      put_text(out, "~s", 2);
      break;
    default:
      put_char(out, c);
      break;
    }
  }
}

void write_pipeline_text(corebuf& out, pipeline_config_t const& config)
{
  using namespace pipeline_writer;
  // The order of these calls is the grammar that read_pipeline() expects.
  write_escaped(out, "pipeline_v1");
  put_char(out, '(');
  write_decoder(out, config.decoder_config_);
  put_char(out, ',');
  write_filters(out, config.filter_configs_);
  put_char(out, ',');
  write_encoder(out, config.encoder_config_);
  put_char(out, ')');
}

std::string pipeline_text(pipeline_config_t const& config)
{
  corebuf out;
  write_pipeline_text(out, config);
  // Copies the bytes by length before `out` goes away.
  return std::string(out.data(), out.size());
}

} // namespace trov

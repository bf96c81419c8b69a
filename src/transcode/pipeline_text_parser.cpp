/*
 * Turns the text form of a pipeline back into a configuration in one pass. A reader object holds a
 * cursor into the caller's text; read_pipeline() takes the fixed frame apart and calls one method
 * per grammar part, down to tokens and numbers, and each leaves the cursor just behind what it
 * consumed. Range checks sit next to the read of the value, and a failure is thrown with its byte
 * offset, so no partly filled configuration gets out. Filter names select their reader through a
 * table. Names, field order and defaults have to match those of the writer.
 */
#include "transcode/pipeline_text.h"

#include "core/mp4_exception.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

namespace trov {

namespace {

bool is_pipeline_delimiter(char c)
{
  return c == '(' || c == ')' || c == ',';
}

// A single forward pass over the text: every step consumes at least one
// byte or fails, the grammar nests to a fixed depth, and no count read from
// the text sizes anything before the bytes that carry it were read.
class pipeline_text_reader_t
{
public:
  // Borrows the text without copying it; the bytes must stay valid while the reader is used.
  pipeline_text_reader_t(char const* first, char const* last)
    : first_(first), pos_(first), last_(last)
  {
  }

  pipeline_config_t read_pipeline()
  {
    expect_name("pipeline_v1");
    expect('(');
    decoder_config_t decoder = read_decoder();
    expect(',');
    filter_configs_t filters = read_filters();
    expect(',');
    encoder_config_t encoder = read_encoder();
    expect(')');
    // Without this test, bytes after the closing parenthesis would be ignored silently.
    if(pos_ != last_)
      fail("end of text expected");
    return make_pipeline_config(std::move(decoder), std::move(filters),
                                std::move(encoder));
  }

private:
  static constexpr uint64_t max_u16 = std::numeric_limits<uint16_t>::max();
  static constexpr uint64_t max_u32 = std::numeric_limits<uint32_t>::max();
  static constexpr uint64_t max_u64 = std::numeric_limits<uint64_t>::max();

  using filter_reader_t = filter_config_t (pipeline_text_reader_t::*)();

  struct filter_row_t
  {
    char const* name_;
    filter_reader_t read_;
  };

  [[noreturn]] void fail(std::string const& what) const { fail_at(pos_, what); }

  [[noreturn]] void fail_at(char const* at, std::string const& what) const
  {
    throw exception(TROV_400, "Invalid pipeline text: " + what + " at offset " +
                                std::to_string(at - first_));
  }

  void require(bool condition, char const* at, char const* what) const
  {
    if(!condition)
      fail_at(at, what);
  }

  bool accept(char c)
  {
    // The end test has to come before the dereference, because `last_` points past the text. At
    // the end, any character counts as missing.
    if(pos_ == last_ || *pos_ != c)
      return false;
    ++pos_;
    return true;
  }

  void expect(char c)
  {
    if(!accept(c))
      fail(std::string("'") + c + "' expected");
  }

  // One escaped text up to the next delimiter or the end. `present` tells
  // an empty text written as "~e" from no text at all.
  std::string read_token(bool& present)
  {
    char const* const start = pos_;
    std::string text;
    while(pos_ != last_ && !is_pipeline_delimiter(*pos_))
    {
      char const c = *pos_++;
      if(c != '~')
      {
        text += c;
        continue;
      }
      // The byte after '~' is taken without the delimiter test of the loop, which is how "~," puts
      // a comma into a text. `pos_ - 1` is the '~' itself.
      require(pos_ != last_, pos_ - 1, "escape cut short");
      char const escaped = *pos_++;
      if(escaped == 'e')
      {
        // The empty text is the whole of its token.
        require(pos_ - 2 == start &&
                  (pos_ == last_ || is_pipeline_delimiter(*pos_)),
                pos_ - 2, "'~e' inside a text");
      }
      else if(escaped == 's')
        text += '/';
      else if(escaped == '(' || escaped == ')' || escaped == ',' || escaped == '~')
        text += escaped;
      else
        fail_at(pos_ - 2, "invalid escape");
    }
    // "~e" consumes two bytes and adds none, so it is present but empty; in "()" nothing is
    // consumed and the text is absent.
    present = pos_ != start;
    return text;
  }

  void expect_name(char const* name)
  {
    char const* const at = pos_;
    bool present = false;
    // Reads the whole token before comparing, so a longer name such as "encoder2" does not pass as
    // "encoder".
    std::string const text = read_token(present);
    if(text != name)
      fail_at(at, std::string("'") + name + "' expected");
  }

  // Plain decimal digits, the whole of their token, at most `max`.
  uint64_t read_number(uint64_t max, char const* field)
  {
    char const* const at = pos_;
    uint64_t value = 0;
    while(pos_ != last_ && *pos_ >= '0' && *pos_ <= '9')
    {
      unsigned const digit = static_cast<unsigned>(*pos_ - '0');
      // Tests before multiplying, so `value` cannot wrap. With a maximum of 65535 and 6553 read so
      // far, a digit 5 gives (65535 - 5) / 10 = 6553 and passes, while 6 gives 6552 and fails.
      // `max` must be at least 9, or the subtraction could wrap.
      if(value > (max - digit) / 10)
        fail_at(at, std::string(field) + " out of range");
      value = value * 10 + digit;
      ++pos_;
    }
    // Refuses a token without leading digits, such as "-1", and one that goes on after them, such
    // as "12x".
    if(pos_ == at || (pos_ != last_ && !is_pipeline_delimiter(*pos_)))
      fail_at(at, std::string(field) + ": number expected");
    return value;
  }

  uint32_t read_u32(char const* field)
  {
    return static_cast<uint32_t>(read_number(max_u32, field));
  }

  // A number that counts from 1.
  uint32_t read_positive_u32(char const* field)
  {
    char const* const at = pos_;
    uint32_t const value = read_u32(field);
    if(value == 0)
      fail_at(at, std::string(field) + " is 0");
    return value;
  }

  url_t read_url(char const* field)
  {
    char const* const at = pos_;
    bool present = false;
    std::string const text = read_token(present);
    if(!present)
      fail_at(at, std::string(field) + " expected");
    url_t url;
    // Carried out of the try block so that the failure below is thrown outside it; inside, the
    // handler would catch that exception and wrap its message a second time.
    bool stable = false;
    try
    {
      url = url_t(text);
      // Written back, the URL is its printed form: only a URL that reads
      // back as itself keeps the configuration the same across a round
      // trip (a relative "x%3Ay" prints as "./x:y", another path).
      stable = url_t(url.to_string()) == url;
    }
    catch(exception const& e)
    {
      fail_at(at, std::string(field) + ": " + e.what());
    }
    if(!stable)
      fail_at(at, std::string(field) + " does not read back as itself");
    return url;
  }

  // "(a,b)"
  std::pair<uint64_t, uint64_t> read_pair(uint64_t max_a, char const* a,
                                          uint64_t max_b, char const* b)
  {
    // Both values come back as 64-bit numbers; the limits `max_a` and `max_b` are what make the
    // narrowing casts in the callers lossless.
    expect('(');
    uint64_t const first = read_number(max_a, a);
    expect(',');
    uint64_t const second = read_number(max_b, b);
    expect(')');
    return {first, second};
  }

  timespan_t read_timespan()
  {
    auto const span = read_pair(max_u64, "begin", max_u64, "end");
    return timespan_t{span.first, span.second};
  }

  decoder_config_t read_decoder()
  {
    expect_name("streaming_decoder");
    expect('(');
    decoder_config_t config(1, default_decoder_timespan());
    // Accepting ')' ends the empty form, which stands for track 1 over its whole length. Otherwise
    // the track ID must come first, as in "(2)" or "(1,(0,90000))", since a span cannot be given
    // alone.
    if(!accept(')'))
    {
      config.track_id_ = read_positive_u32("track ID");
      if(accept(','))
        config.timespan_ = read_timespan();
      expect(')');
    }
    return config;
  }

  encoder_config_t read_encoder()
  {
    expect_name("encoder");
    expect('(');
    // The second parenthesis opens an inner list of URL and track ID; index and quality follow in
    // the outer one, as in "encoder((URL,2),1,80)". The comma inside a data: URL has to arrive as
    // "~,", or it would end the URL token.
    expect('(');
    encoder_config_t config;
    char const* const at = pos_;
    config.url_ = read_url("encoder URL");
    require(config.url_.is_data(), at, "encoder URL is not a data: URL");
    if(accept(','))
      config.track_id_ = read_positive_u32("encoder track ID");
    expect(')');
    if(accept(','))
    {
      config.sample_description_index_ = read_positive_u32("sample description index");
      if(accept(','))
      {
        char const* const quality_at = pos_;
        config.quality_ = read_u32("quality");
        require(config.quality_ >= 1 && config.quality_ <= 100, quality_at,
                "quality outside 1-100");
      }
    }
    expect(')');
    return config;
  }

  filter_configs_t read_filters()
  {
    expect('(');
    filter_configs_t configs;
    if(accept(')'))
      return configs;
    // After a comma another filter is required, so a trailing comma fails with "filter name
    // expected".
    do
      configs.push_back(read_filter());
    while(accept(','));
    expect(')');
    return configs;
  }

  filter_config_t read_filter()
  {
    // Maps each name to the member function that reads the arguments between the parentheses. A
    // new filter type needs a row here and a visit method in the writer, under the same name.
    static filter_row_t const rows[] = {
      {"pts", &pipeline_text_reader_t::read_pts},
      {"tile", &pipeline_text_reader_t::read_tile},
      {"resize", &pipeline_text_reader_t::read_resize},
      {"grayscale_logo", &pipeline_text_reader_t::read_grayscale_logo},
      {"color_logo", &pipeline_text_reader_t::read_color_logo},
      {"keyframe", &pipeline_text_reader_t::read_keyframe},
      {"samplerate", &pipeline_text_reader_t::read_samplerate},
      {"interval", &pipeline_text_reader_t::read_interval},
      {"timespan", &pipeline_text_reader_t::read_timespan_filter},
    };
    char const* const at = pos_;
    bool present = false;
    std::string const name = read_token(present);
    require(present, at, "filter name expected");
    for(filter_row_t const& row : rows)
    {
      if(name != row.name_)
        continue;
      expect('(');
      filter_config_t config = (this->*row.read_)();
      expect(')');
      return config;
    }
    fail_at(at, "unknown filter");
  }

  // "(t1,t2,...)", possibly empty.
  pts_list_t read_times()
  {
    expect('(');
    pts_list_t times;
    if(accept(')'))
      return times;
    do
      times.push_back(read_number(max_u64, "time"));
    while(accept(','));
    expect(')');
    return times;
  }

  filter_config_t read_pts()
  {
    return filter_config_t(pts_filter_config_t{read_times()});
  }

  filter_config_t read_keyframe()
  {
    return filter_config_t(keyframe_filter_config_t{read_times()});
  }

  filter_config_t read_tile()
  {
    tile_filter_config_t config;
    config.width_ = read_positive_u32("tile width");
    expect(',');
    config.height_ = read_positive_u32("tile height");
    expect(',');
    // The third element carries nothing; only 0 is written.
    char const* const at = pos_;
    require(read_number(max_u32, "tile third element") == 0, at,
            "tile third element is not 0");
    return filter_config_t(config);
  }

  filter_config_t read_resize()
  {
    resize_filter_config_t config;
    config.width_ = read_positive_u32("resize width");
    expect(',');
    config.height_ = read_positive_u32("resize height");
    // Points at the optional fields in text order. The loop stops at the first one missing, so
    // "resize(320,180,10)" sets crop_x_ to 10 and leaves the rest at 0.
    uint32_t* const rectangle[] = {&config.crop_x_, &config.crop_y_,
                                   &config.crop_width_, &config.crop_height_};
    for(uint32_t* field : rectangle)
    {
      if(!accept(','))
        break;
      *field = read_u32("resize rectangle");
    }
    return filter_config_t(config);
  }

  void read_logo(logo_filter_fields_t& config)
  {
    config.url_ = read_url("logo URL");
    expect(',');
    config.x_ = read_u32("logo x");
    expect(',');
    config.y_ = read_u32("logo y");
    char const* const at = pos_;
    if(accept(','))
    {
      config.luma_key_min_ = static_cast<uint16_t>(read_number(max_u16, "luma key"));
      if(accept(','))
        config.luma_key_max_ = static_cast<uint16_t>(read_number(max_u16, "luma key"));
    }
    // Checked with the defaults in effect: without keys 256 <= 256 holds, and a minimum of 16
    // alone gives 16 to 256, but 300 alone is refused because the maximum is still 256.
    require(config.luma_key_min_ <= config.luma_key_max_, at,
            "luma key minimum above maximum");
  }

  filter_config_t read_grayscale_logo()
  {
    grayscale_logo_filter_config_t config;
    read_logo(config);
    return filter_config_t(config);
  }

  filter_config_t read_color_logo()
  {
    color_logo_filter_config_t config;
    read_logo(config);
    return filter_config_t(config);
  }

  filter_config_t read_samplerate()
  {
    // Marks the '(' of the pair, so a 0 in either rate is reported there. The output rate comes
    // first.
    char const* const at = pos_;
    auto const rates = read_pair(max_u32, "output sample rate", max_u32,
                                 "input sample rate");
    require(rates.first != 0 && rates.second != 0, at, "sample rate is 0");
    samplerate_filter_config_t config;
    config.output_samplerate_ = static_cast<uint32_t>(rates.first);
    config.input_samplerate_ = static_cast<uint32_t>(rates.second);
    return filter_config_t(config);
  }

  filter_config_t read_interval()
  {
    char const* const at = pos_;
    auto const terms = read_pair(max_u64, "interval numerator", max_u32,
                                 "interval denominator");
    require(terms.second != 0, at, "interval denominator is 0");
    interval_filter_config_t config;
    // The terms as written: the text is not reduced.
    config.interval_.x_ = terms.first;
    config.interval_.y_ = static_cast<uint32_t>(terms.second);
    return filter_config_t(config);
  }

  filter_config_t read_timespan_filter()
  {
    timespan_filter_config_t config;
    // Only looks at the '(' because read_pair consumes it itself. In "timespan()" the default span
    // of the whole track stays.
    if(pos_ != last_ && *pos_ == '(')
      config.timespan_ = read_timespan();
    return filter_config_t(config);
  }

  char const* const first_;
  // Only moves forward, and stays within [`first_`, `last_`].
  char const* pos_;
  char const* const last_;
};

} // namespace

pipeline_config_t parse_pipeline_text(char const* first, char const* last)
{
  return pipeline_text_reader_t(first, last).read_pipeline();
}

pipeline_config_t parse_pipeline_text(std::string const& text)
{
  return parse_pipeline_text(text.data(), text.data() + text.size());
}

} // namespace trov

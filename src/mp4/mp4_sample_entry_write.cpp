// Serialising sample entries belongs to the box writer, which is not built
// yet: until it is, writing or sizing an entry fails loudly rather than
// producing bytes that only look right.

#include "mp4/mp4_sample_entry.h"

#include "core/mp4_exception.h"

#include <string>

namespace trov {

namespace {

[[noreturn]] void box_writer_missing(char const* function)
{
  throw exception(TROV_NOT_IMPLEMENTED,
                  std::string(function) + ": the box writer is not built yet");
}

} // namespace

std::size_t sample_entry_t::write(ftyp_t const& /* mp4_writer */,
                                  memory_writer& /* writer */) const
{
  box_writer_missing("trov::sample_entry_t::write");
}

std::size_t sample_entry_t::size(ftyp_t const& /* mp4_writer */) const
{
  box_writer_missing("trov::sample_entry_t::size");
}

std::size_t video_sample_entry_t::write(ftyp_t const& /* mp4_writer */,
                                        memory_writer& /* writer */) const
{
  box_writer_missing("trov::video_sample_entry_t::write");
}

std::size_t video_sample_entry_t::size(ftyp_t const& /* mp4_writer */) const
{
  box_writer_missing("trov::video_sample_entry_t::size");
}

std::size_t audio_sample_entry_t::write(ftyp_t const& /* mp4_writer */,
                                        memory_writer& /* writer */) const
{
  box_writer_missing("trov::audio_sample_entry_t::write");
}

std::size_t audio_sample_entry_t::size(ftyp_t const& /* mp4_writer */) const
{
  box_writer_missing("trov::audio_sample_entry_t::size");
}

std::size_t adobe_mux_hint_sample_entry_t::write(ftyp_t const& /* mp4_writer */,
                                                 memory_writer& /* writer */) const
{
  box_writer_missing("trov::adobe_mux_hint_sample_entry_t::write");
}

std::size_t adobe_mux_hint_sample_entry_t::size(ftyp_t const& /* mp4_writer */) const
{
  box_writer_missing("trov::adobe_mux_hint_sample_entry_t::size");
}

std::size_t simple_text_sample_entry_t::write(ftyp_t const& /* mp4_writer */,
                                              memory_writer& /* writer */) const
{
  box_writer_missing("trov::simple_text_sample_entry_t::write");
}

std::size_t simple_text_sample_entry_t::size(ftyp_t const& /* mp4_writer */) const
{
  box_writer_missing("trov::simple_text_sample_entry_t::size");
}

std::size_t wvtt_sample_entry_t::write(ftyp_t const& /* mp4_writer */,
                                       memory_writer& /* writer */) const
{
  box_writer_missing("trov::wvtt_sample_entry_t::write");
}

std::size_t wvtt_sample_entry_t::size(ftyp_t const& /* mp4_writer */) const
{
  box_writer_missing("trov::wvtt_sample_entry_t::size");
}

std::size_t text_sample_entry_t::write(ftyp_t const& /* mp4_writer */,
                                       memory_writer& /* writer */) const
{
  box_writer_missing("trov::text_sample_entry_t::write");
}

std::size_t text_sample_entry_t::size(ftyp_t const& /* mp4_writer */) const
{
  box_writer_missing("trov::text_sample_entry_t::size");
}

std::size_t xml_subtitle_sample_entry_t::write(ftyp_t const& /* mp4_writer */,
                                               memory_writer& /* writer */) const
{
  box_writer_missing("trov::xml_subtitle_sample_entry_t::write");
}

std::size_t xml_subtitle_sample_entry_t::size(ftyp_t const& /* mp4_writer */) const
{
  box_writer_missing("trov::xml_subtitle_sample_entry_t::size");
}

std::size_t text_subtitle_sample_entry_t::write(ftyp_t const& /* mp4_writer */,
                                                memory_writer& /* writer */) const
{
  box_writer_missing("trov::text_subtitle_sample_entry_t::write");
}

std::size_t text_subtitle_sample_entry_t::size(ftyp_t const& /* mp4_writer */) const
{
  box_writer_missing("trov::text_subtitle_sample_entry_t::size");
}

std::size_t xml_meta_data_sample_entry_t::write(ftyp_t const& /* mp4_writer */,
                                                memory_writer& /* writer */) const
{
  box_writer_missing("trov::xml_meta_data_sample_entry_t::write");
}

std::size_t xml_meta_data_sample_entry_t::size(ftyp_t const& /* mp4_writer */) const
{
  box_writer_missing("trov::xml_meta_data_sample_entry_t::size");
}

std::size_t uri_meta_sample_entry_t::write(ftyp_t const& /* mp4_writer */,
                                           memory_writer& /* writer */) const
{
  box_writer_missing("trov::uri_meta_sample_entry_t::write");
}

std::size_t uri_meta_sample_entry_t::size(ftyp_t const& /* mp4_writer */) const
{
  box_writer_missing("trov::uri_meta_sample_entry_t::size");
}

std::size_t unknown_sample_entry_t::write(ftyp_t const& /* mp4_writer */,
                                          memory_writer& /* writer */) const
{
  box_writer_missing("trov::unknown_sample_entry_t::write");
}

std::size_t unknown_sample_entry_t::size(ftyp_t const& /* mp4_writer */) const
{
  box_writer_missing("trov::unknown_sample_entry_t::size");
}

} // namespace trov

// The AMF0 writers: the exact bytes of each kind (the text lengths at the
// string / long-string border included), and a written object read back
// by the AMF0 reader.
#include "codec/amf0_write.h"

#include "codec/amf0.h"
#include "io/output_buckets.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace trov;

// Runs one write function against a new bucket chain and gives back the bytes it made, so that the
// tests can compare plain vectors.
std::vector<uint8_t> written(std::function<void(bucket_writer&)> const& write)
{
  unique_buckets_ptr const chain = buckets_create();
  {
    // The inner block ends the writer's life before the chain is measured, so whatever its
    // destructor still has to hand over is counted.
    bucket_writer writer(chain.get(), 0);
    write(writer);
  }
  uint64_t const size = buckets_size(chain.get());
  uint8_t const* data = buckets_flatten(chain.get());
  // The data pointer belongs to the chain, which dies on return, hence the copy. An empty chain
  // may flatten to null, which becomes an empty vector.
  return data == nullptr ? std::vector<uint8_t>() : std::vector<uint8_t>(data, data + size);
}

TEST(amf0_write, values_have_their_wire_form)
{
  struct case_t
  {
    char const* name;
    std::function<void(bucket_writer&)> write;
    char const* hex;
  };
  // The number is a float widened to a double. A float has 24 significant bits, so 10.01f ends in
  // c0000000 where the double 10.01 would have further digits. An empty text is written as the
  // null marker 05 and not as a string of length zero.
  std::vector<case_t> const cases = {
    {"number", [](bucket_writer& w) { write_amf0_number(w, 10.01f); }, "004024051ec0000000"},
    {"boolean", [](bucket_writer& w) { write_amf0_boolean(w, true); }, "0101"},
    {"empty text is null", [](bucket_writer& w) { write_amf0_string(w, ""); }, "05"},
    {"string", [](bucket_writer& w) { write_amf0_string(w, "onFI"); }, "0200046f6e4649"},
    {"name", [](bucket_writer& w) { write_amf0_name(w, "sd"); }, "00027364"},
    {"object", [](bucket_writer& w) { write_amf0_object_start(w); }, "03"},
    {"ECMA array", [](bucket_writer& w) { write_amf0_ecma_array_start(w, 0); }, "0800000000"},
    {"object end", [](bucket_writer& w) { write_amf0_object_end(w); }, "000009"},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trov_test::hex_of_bytes(written(c.write)), c.hex);
  }
}

TEST(amf0_write, texts_past_16_bit_lengths_become_long_strings)
{
  // 65535 is the largest length that fits in 16 bits and 65536 the first that does not, so the
  // marker must change between these two sizes.
  for(std::size_t size : {std::size_t(65535), std::size_t(65536)})
  {
    SCOPED_TRACE(size);
    std::string const text(size, 'x');
    std::vector<uint8_t> const bytes = written([&](bucket_writer& w) { write_amf0_string(w, text); });
    bool const is_long = size > 65535;
    EXPECT_EQ(bytes.at(0), is_long ? 0x0c : 0x02);
    // The extra bytes are the marker and the length: 1 + 2 for a string and 1 + 4 for a long
    // string, so 65538 and 65541 bytes in total.
    EXPECT_EQ(bytes.size(), size + (is_long ? 5 : 3));
    uint8_t const* p = bytes.data();
    amf0_ptr_t const value = amf0_read_value(p, bytes.data() + bytes.size());
    // The reader gives the same text for both markers, so a caller need not know which one was
    // written.
    EXPECT_EQ(amf0_get_string(value.get()), text);
  }
}

TEST(amf0_write, a_written_object_reads_back)
{
  std::vector<uint8_t> const bytes = written([](bucket_writer& w) {
    write_amf0_object_start(w);
    write_amf0_name(w, "width");
    write_amf0_number(w, 160);
    write_amf0_name(w, "hasAudio");
    write_amf0_boolean(w, false);
    write_amf0_name(w, "codec");
    write_amf0_string(w, "AVC1");
    write_amf0_object_end(w);
  });
  uint8_t const* p = bytes.data();
  amf0_ptr_t const value = amf0_read_value(p, bytes.data() + bytes.size());
  EXPECT_EQ(p, bytes.data() + bytes.size());
  amf0_properties_t const* properties = amf0_get_properties(value.get());
  ASSERT_NE(properties, nullptr);
  // ASSERT guards the indexing below. The properties come back in the order in which they were
  // written.
  ASSERT_EQ(properties->size(), 3u);
  EXPECT_EQ((*properties)[0].first, "width");
  EXPECT_EQ(amf0_get_number((*properties)[0].second.get()), 160);
  EXPECT_EQ(amf0_get_boolean((*properties)[1].second.get()), false);
  EXPECT_EQ(amf0_get_string((*properties)[2].second.get()), "AVC1");
}

} // namespace

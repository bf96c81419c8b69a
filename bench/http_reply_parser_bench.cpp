// Placing HTTP reply bodies into cached ranges, beside memcpy of the same
// bytes in the same blocks as the physical reference: a plain 206 body is
// copied once into its range; a multipart/byteranges body adds only the
// scanning of its few header lines.

#include "io/http_reply_parser.h"
#include "io/mp4_handler_io.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// 4 MiB is exactly 256 blocks of 16384 bytes. The memcpy loop relies on this: it copies whole
// blocks without clamping the last one.
constexpr std::size_t body_size = 4 << 20;
constexpr std::size_t block_size = 16384; // libcurl's largest write block

std::string make_bytes(std::size_t size)
{
  std::string bytes(size, '\0');
  // i * 31 alone repeats every 256 bytes; adding i >> 9 shifts the pattern by one every 512 bytes,
  // so neighbouring blocks differ.
  for(std::size_t i = 0; i != size; ++i)
    bytes[i] = static_cast<char>(i * 31 + (i >> 9));
  return bytes;
}

void feed(trov::http_reply_parser_t& parser, std::string const& body)
{
  for(std::size_t pos = 0; pos < body.size(); pos += block_size)
  {
    // The last block may be short: the multipart body carries header lines on top of its 4 MiB and
    // need not end on a block boundary.
    std::size_t const length = std::min(block_size, body.size() - pos);
    benchmark::DoNotOptimize(parser.on_body(body.data() + pos, length));
  }
}

void header(trov::http_reply_parser_t& parser, std::string const& line)
{
  parser.on_response_header_line(line.data(), line.size());
}

void BM_memcpy_4MiB(benchmark::State& state)
{
  std::string const body = make_bytes(body_size);
  for(auto _ : state)
  {
    // Allocated inside the loop, so each round also pays for the allocation and the zero fill, not
    // just the copy.
    std::vector<uint8_t> target(body_size);
    for(std::size_t pos = 0; pos < body.size(); pos += block_size)
      std::memcpy(target.data() + pos, body.data() + pos, block_size);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * body_size);
}
BENCHMARK(BM_memcpy_4MiB);

void BM_single_range_4MiB(benchmark::State& state)
{
  std::string const body = make_bytes(body_size);
  uint64_t size = trov_handler_io_t::SIZE_UNKNOWN;
  trov::http_reply_parser_t parser(size);
  for(auto _ : state)
  {
    // One parser serves all rounds, so the previous reply is cleared before the next status line
    // goes in.
    parser.reset();
    header(parser, "HTTP/1.1 206 Partial Content\r\n");
    // The last position is inclusive, hence the - 1: bytes 0-4194303 describe 4194304 bytes.
    header(parser, "Content-Range: bytes 0-" + std::to_string(body_size - 1) +
                     "/100000000\r\n");
    feed(parser, body);
    parser.finish();
    benchmark::DoNotOptimize(parser.ranges().front()->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * body_size);
}
BENCHMARK(BM_single_range_4MiB);

void BM_multipart_4MiB(benchmark::State& state)
{
  // Four parts of 1 MiB.
  std::string const data = make_bytes(body_size);
  std::size_t const part = body_size / 4;
  std::string body;
  for(std::size_t i = 0; i != 4; ++i)
  {
    // The factor 2 leaves a 1 MiB hole after each part (0-1048575, then 2097152-3145727), so no
    // two ranges touch. The boundary must match the one in the Content-Type header below.
    body += "\r\n--3d6b6a416f9b5\r\nContent-Type: video/mp4\r\nContent-Range: bytes " +
            std::to_string(i * 2 * part) + "-" +
            std::to_string(i * 2 * part + part - 1) + "/100000000\r\n\r\n";
    body.append(data, i * part, part);
  }
  body += "\r\n--3d6b6a416f9b5--\r\n";

  uint64_t size = trov_handler_io_t::SIZE_UNKNOWN;
  trov::http_reply_parser_t parser(size);
  for(auto _ : state)
  {
    parser.reset();
    header(parser, "HTTP/1.1 206 Partial Content\r\n");
    header(parser, "Content-Type: multipart/byteranges; boundary=3d6b6a416f9b5\r\n");
    feed(parser, body);
    parser.finish();
    benchmark::DoNotOptimize(parser.ranges().back()->data());
  }
  // Counts payload only, leaving out the part headers, so the rate compares directly with the
  // other two benchmarks.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * body_size);
}
BENCHMARK(BM_multipart_4MiB);

} // namespace

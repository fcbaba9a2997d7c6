// The buffer collected output is read into, and the text that adopts it: every byte kept across
// the move from the heap to a mapping, each grow of the mapping and (on Windows) each move to a
// larger reservation; deep copies; a clear error when there is no memory; decoding that adopts
// valid bytes and replaces invalid ones wherever they fall.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "platform/growing_buffer.hpp"
#include "platform/output_text.hpp"
#include "platform/utf8.hpp"

namespace {

using hc::platform::GrowingBuffer;
using hc::platform::GrowthSteps;
using hc::platform::OutputText;

// Bytes that differ from their neighbours, so that a lost, doubled or shifted stretch shows.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 4099) & 0x7F);
  return bytes;
}

// Small steps cross every boundary with little data; on Windows the 64 KiB reservation (the
// system's smallest) fills, and larger ones take over.
const GrowthSteps kSmallSteps{64, 4096, 64 * 1024};

// Fills `buffer` with `bytes` as a reader does: into the room it is given, in pieces of
// `piece` bytes or what the room holds, whichever is less.
void fill_as_a_reader(GrowingBuffer& buffer, std::string_view bytes, std::size_t piece) {
  while (!bytes.empty()) {
    auto room = buffer.room(1);
    ASSERT_TRUE(room.ok()) << room.error().describe();
    const std::size_t n = std::min({piece, room.value().size(), bytes.size()});
    std::memcpy(room.value().data(), bytes.data(), n);
    buffer.added(n);
    bytes.remove_prefix(n);
  }
}

TEST(GrowingBuffer, KeepsEveryByteAcrossEachBoundary) {
  struct Row {
    const char* name;
    GrowthSteps steps;
    std::size_t size;
    std::size_t piece;
  };
  const Row rows[] = {
      {"small steps, byte pieces", kSmallSteps, 300 * 1024, 1},
      {"small steps, odd pieces", kSmallSteps, 1024 * 1024 + 3, 4097},
      {"default steps, pipe-sized pieces", GrowthSteps{}, 9 * 1024 * 1024 + 5, 64 * 1024},
  };
  for (const Row& row : rows) {
    const std::string expected = pattern(row.size);
    GrowingBuffer buffer(row.steps);
    fill_as_a_reader(buffer, std::string_view(expected).substr(0, row.steps.heap_limit), row.piece);
    EXPECT_FALSE(buffer.mapped()) << row.name << ": contents up to the heap limit stay on the heap";
    fill_as_a_reader(buffer, std::string_view(expected).substr(row.steps.heap_limit), row.piece);
    EXPECT_TRUE(buffer.mapped()) << row.name;
    EXPECT_GE(buffer.capacity(), buffer.size()) << row.name;
    EXPECT_TRUE(buffer.view() == expected)
        << row.name << ": " << buffer.size() << " of " << row.size << " bytes";
  }
}

TEST(GrowingBuffer, CopiesAreDeepAndMovesLeaveTheSourceEmpty) {
  for (const std::size_t size : {std::size_t{10}, std::size_t{200 * 1024}}) {
    const std::string bytes = pattern(size);
    GrowingBuffer original(kSmallSteps);
    ASSERT_TRUE(original.append(bytes).ok());

    GrowingBuffer copy(original);
    EXPECT_NE(copy.data(), original.data()) << size;
    ASSERT_TRUE(copy.append("tail").ok());
    EXPECT_TRUE(original.view() == bytes) << size << ": the original changed with its copy";
    EXPECT_TRUE(copy.view() == bytes + "tail") << size;

    GrowingBuffer assigned;
    assigned = copy;
    const GrowingBuffer& same = assigned;
    assigned = same;  // assigning a buffer to itself keeps it
    EXPECT_TRUE(assigned.view() == copy.view()) << size;

    const char* where = copy.data();
    GrowingBuffer moved(std::move(copy));
    EXPECT_EQ(moved.data(), where) << size << ": a move takes the bytes where they are";
    EXPECT_EQ(copy.size(), 0U) << size << ": a moved-from buffer is empty";
    assigned = std::move(moved);
    EXPECT_TRUE(assigned.view() == bytes + "tail") << size;
    // A moved-from buffer is usable again.
    ASSERT_TRUE(moved.append("again").ok());
    EXPECT_EQ(moved.view(), "again");
  }
}

// More than any address space holds: refused with a clear error, in either stage, and what the
// buffer held stays.
TEST(GrowingBuffer, NoMemoryIsAnErrorAndTheContentsStay) {
  for (const std::size_t held : {std::size_t{10}, std::size_t{2 * 1024 * 1024}}) {
    const std::string bytes = pattern(held);
    GrowingBuffer buffer;
    ASSERT_TRUE(buffer.append(bytes).ok());
    for (const std::size_t asked : {std::size_t{1} << 62, std::numeric_limits<std::size_t>::max()}) {
      auto room = buffer.room(asked);
      ASSERT_FALSE(room.ok()) << held << " then " << asked;
      EXPECT_EQ(room.error().kind, "OutOfMemory") << room.error().describe();
      EXPECT_TRUE(buffer.view() == bytes) << held << " then " << asked;
    }
  }
}

// Decoding gets the bytes as a drain leaves them: checked for UTF-8 piece by piece as they
// arrived, sequences split between pieces, or not checked at all.
TEST(OutputText, DecodingAdoptsValidBytesAndReplacesInvalidOnesAnywhere) {
  const std::string valid = pattern(100 * 1024);
  const std::string multibyte = "\u00E9\u20AC\U0001F600 \u00E9\u20AC\U0001F600";
  struct Row {
    const char* name;
    std::string bytes;
    std::size_t piece;
  };
  const Row rows[] = {
      {"valid", valid, 4096},
      {"valid, sequences split between pieces", multibyte + valid + multibyte, 3},
      {"invalid at the start", "\xFF" + valid, 4096},
      {"invalid past the heap limit", valid + "\xE2\x82" + valid + "\xC0\xAF", 4096},
      {"invalid between split sequences", multibyte + "\xED\xA0\x80" + multibyte, 2},
      {"cut off at the end", valid + "\xF0\x9F\x98", 4096},
  };
  for (const Row& row : rows) {
    const std::string expected = hc::platform::decode_utf8_lossy(std::string_view(row.bytes));
    for (const bool checked_on_arrival : {false, true}) {
      GrowingBuffer bytes(kSmallSteps);
      std::size_t valid_prefix = 0;
      for (std::size_t at = 0; at < row.bytes.size(); at += row.piece) {
        fill_as_a_reader(bytes, std::string_view(row.bytes).substr(at, row.piece), row.piece);
        if (checked_on_arrival) valid_prefix = hc::platform::valid_utf8_prefix(bytes.view(), valid_prefix);
      }
      OutputText text(std::move(bytes), valid_prefix);
      const char* where = text.data();
      auto decoded = hc::platform::decode_utf8_lossy(std::move(text));
      ASSERT_TRUE(decoded.ok()) << row.name;
      EXPECT_TRUE(decoded.value() == expected)
          << row.name << (checked_on_arrival ? ", checked on arrival" : "");
      if (hc::platform::is_valid_utf8(row.bytes)) {
        EXPECT_EQ(decoded.value().data(), where) << row.name << ": valid output is adopted, not copied";
      }
    }
  }
}

}  // namespace

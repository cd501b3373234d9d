/*
 * Writes the DS LZ formats so decoders can be round-trip tested. LzWriter puts a 4-byte header
 * before a FlagStream body, and that body pushes each flag byte just ahead of the first of the
 * eight items it governs. encode_lz10 and encode_lz11 drive the writer from a greedy matcher that
 * walks hash chains. encode_blz runs the same matcher over the reversed tail and weighs output
 * against input after every item. It keeps only the prefix of the stream where output most exceeds
 * input, then appends a footer. The matcher must see each position inserted only after that
 * position has been searched.
 */
#include "support/lz.h"

#include <algorithm>
#include <vector>

namespace support {

// used_ starts at 8, so the very first item opens a flag byte, and so does every ninth item after
// it; the flag byte is reserved at the current end so the item's own bytes follow it. Item k of a
// group owns bit 0x80 >> k, so the third item (used_ 2) sets 0x20.
void FlagStream::item(bool set) {
  if (used_ == 8) {
    flag_at_ = out_.size();
    out_.push_back(0);
    used_ = 0;
  }
  if (set) out_[flag_at_] = static_cast<std::uint8_t>(out_[flag_at_] | (0x80 >> used_));
  ++used_;
}

// The header is the type byte followed by the size as 24-bit little-endian; size 0x012345 gives 45
// 23 01, and any size above 0xFFFFFF loses its top byte.
LzWriter::LzWriter(std::uint8_t type, std::uint32_t size)
    : type_(type),
      head_{type, static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
            static_cast<std::uint8_t>(size >> 16)} {}

LzWriter& LzWriter::literal(std::uint8_t b) {
  body_.item(false);
  body_.byte(b);
  return *this;
}

LzWriter& LzWriter::literals(ByteView data) {
  for (auto b : data) literal(b);
  return *this;
}

// The distance is stored minus one in 12 bits: the low nibble of one byte, then a whole byte. For
// LZ10, length 5 and distance 1 give 0x20 0x00.
LzWriter& LzWriter::copy(std::uint32_t length, std::uint32_t distance) {
  body_.item(true);
  std::uint32_t d = distance - 1;
  if (type_ == 0x10) {
    body_.byte(static_cast<std::uint8_t>((length - 3) << 4 | (d >> 8)));
    body_.byte(static_cast<std::uint8_t>(d));
  } else if (length <= 16) {
    body_.byte(static_cast<std::uint8_t>((length - 1) << 4 | (d >> 8)));
    body_.byte(static_cast<std::uint8_t>(d));
  } else if (length <= 272) {
    std::uint32_t l = length - 17;
    body_.byte(static_cast<std::uint8_t>(l >> 4));
    body_.byte(static_cast<std::uint8_t>((l & 0xF) << 4 | (d >> 8)));
    body_.byte(static_cast<std::uint8_t>(d));
  } else {
    std::uint32_t l = length - 273;
    body_.byte(static_cast<std::uint8_t>(0x10 | (l >> 12)));
    body_.byte(static_cast<std::uint8_t>(l >> 4));
    body_.byte(static_cast<std::uint8_t>((l & 0xF) << 4 | (d >> 8)));
    body_.byte(static_cast<std::uint8_t>(d));
  }
  return *this;
}

// Consumes no flag bit, so the item it lands in stays incomplete.
LzWriter& LzWriter::raw(std::uint8_t b) {
  body_.byte(b);
  return *this;
}

Bytes LzWriter::stream_bytes() const {
  Bytes out = head_;
  // bytes() has only a non-const overload; here the body is only read.
  auto& body = const_cast<FlagStream&>(body_).bytes();
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

namespace {

struct Match {
  std::size_t length = 0;
  std::size_t distance = 0;
};

// Greedy longest-match search over hash chains of 3-byte prefixes; copies may overlap the
// position being encoded, as the decoders allow.
class Matcher {
 public:
  Matcher(ByteView data, std::size_t min_dist, std::size_t max_dist, std::size_t max_len)
      : d_(data), min_dist_(min_dist), max_dist_(max_dist), max_len_(max_len), head_(1u << 16, kNone),
        prev_(data.size(), kNone) {}

  // Returns length 0 when fewer than 3 bytes remain or nothing matches. limit keeps every
  // comparison inside the data. Best is replaced only by a strictly longer match, so on ties the
  // direct short-distance checks win, then the nearest chain entries.
  Match find(std::size_t i) const {
    Match best;
    if (i + 3 > d_.size()) return best;
    std::size_t limit = std::min(max_len_, d_.size() - i);
    std::size_t cand = head_[hash(i)];
    // Distances below 3 never enter the chain before i is inserted (min_dist 1 and 2 need i-1 and
    // i-2 checked directly).
    for (std::size_t dist = min_dist_; dist < 3 && dist <= i; ++dist) consider(i, i - dist, limit, best);
    for (int steps = 0; cand != kNone && steps < 32; ++steps, cand = prev_[cand]) {
      // Chains run newest first, so distances only grow along them and the first one past max_dist
      // ends the walk; at most 32 candidates are tried.
      if (i - cand > max_dist_) break;
      if (i - cand >= min_dist_) consider(i, cand, limit, best);
      if (best.length == limit) break;
    }
    return best;
  }

  // Positions with fewer than 3 bytes left are never hashed, as find never searches them either.
  void insert(std::size_t i) {
    if (i + 3 > d_.size()) return;
    std::size_t h = hash(i);
    prev_[i] = head_[h];
    head_[h] = i;
  }

 private:
  static constexpr std::size_t kNone = ~std::size_t{0};
  // Takes the three bytes little-endian and multiplies modulo 2^32; the upper 16 bits index the
  // 65536 chain heads.
  std::size_t hash(std::size_t i) const {
    std::uint32_t v = d_[i] | d_[i + 1] << 8 | d_[i + 2] << 16;
    return (v * 2654435761u) >> 16;
  }
  // j is below i, so j + n may run into the bytes being encoded: with distance 1 over "aaaa…", n
  // grows up to limit.
  void consider(std::size_t i, std::size_t j, std::size_t limit, Match& best) const {
    std::size_t n = 0;
    while (n < limit && d_[j + n] == d_[i + n]) ++n;
    if (n > best.length) best = {n, i - j};
  }

  ByteView d_;
  std::size_t min_dist_, max_dist_, max_len_;
  std::vector<std::size_t> head_, prev_;
};

// Matches shorter than 3 are emitted as Match{} (a literal) and advance one byte. find runs before
// insert, so i never matches itself at distance 0, and every position a copy covers is still
// inserted.
template <class Emit>
void greedy(ByteView data, std::size_t min_dist, std::size_t max_dist, std::size_t max_len, Emit&& emit) {
  Matcher m(data, min_dist, max_dist, max_len);
  std::size_t i = 0;
  while (i < data.size()) {
    Match best = m.find(i);
    std::size_t step = best.length >= 3 ? best.length : 1;
    if (best.length >= 3)
      emit(i, best);
    else
      emit(i, Match{});
    for (std::size_t k = 0; k < step; ++k) m.insert(i + k);
    i += step;
  }
}

Bytes encode_forward(ByteView data, std::uint8_t type, std::size_t max_len) {
  LzWriter w(type, static_cast<std::uint32_t>(data.size()));
  // Distances 1..4096 fit the 12-bit field that copy writes as distance - 1.
  greedy(data, 1, 4096, max_len, [&](std::size_t i, Match m) {
    if (m.length == 0)
      w.literal(data[i]);
    else
      w.copy(static_cast<std::uint32_t>(m.length), static_cast<std::uint32_t>(m.distance));
  });
  return w.finish();
}

}  // namespace

// 18 is 15 + 3, the top of LZ10's 4-bit length; 65808 is 273 + 65535, the top of LZ11's longest
// form.
Bytes encode_lz10(ByteView data) { return encode_forward(data, 0x10, 18); }
Bytes encode_lz11(ByteView data) { return encode_forward(data, 0x11, 65808); }

BlzImage encode_blz(ByteView data, std::size_t keep_raw, std::uint8_t pad) {
  // When keep_raw reaches the size, rev is empty, no item is emitted, best_out stays 0 and the
  // unpacked branch is taken.
  keep_raw = std::min(keep_raw, data.size());
  // The decoder walks from the end, so the tail is compressed as a forward stream over its
  // reversed bytes; displacements count from 3.
  Bytes rev(data.begin() + static_cast<long>(keep_raw), data.end());
  std::reverse(rev.begin(), rev.end());
  FlagStream s;
  // (bytes read, bytes produced) after each item: the in-place decoding is safe while what it has
  // produced minus what it has read never exceeds the final difference, so the packed part is cut
  // where that difference peaks and the rest stays raw.
  std::size_t best_in = 0, best_out = 0;
  std::int64_t best_gain = 0;
  std::size_t produced = 0;
  // Distances 3..4098 keep d = distance - 3 within 12 bits, and lengths 3..18 fit the nibble as
  // length - 3.
  greedy(rev, 3, 4098, 18, [&](std::size_t i, Match m) {
    if (m.length == 0) {
      s.item(false);
      s.byte(rev[i]);
      produced += 1;
    } else {
      s.item(true);
      std::size_t d = m.distance - 3;
      s.byte(static_cast<std::uint8_t>((m.length - 3) << 4 | (d >> 8)));
      s.byte(static_cast<std::uint8_t>(d));
      produced += m.length;
    }
    std::size_t in = s.bytes().size();
    std::int64_t gain = static_cast<std::int64_t>(produced) - static_cast<std::int64_t>(in);
    // Using >= moves the cut to the latest item at an equal gain. Because best_gain starts at 0, a
    // stream whose gain never reaches 0 is never cut inside.
    if (gain >= best_gain) {
      best_gain = gain;
      best_in = in;
      best_out = produced;
    }
  });

  BlzImage img;
  // Packing must save more than the footer plus pad; otherwise the image is all the data followed
  // by an 8-byte zero footer.
  if (best_out <= best_in + 8u + pad) {  // nothing worth packing
    img.bytes.assign(data.begin(), data.end());
    img.bytes.resize(img.bytes.size() + 8, 0);
    img.raw_prefix = data.size();
    return img;
  }
  // Reversed so that a decoder reading from the end meets the first-written flag byte first.
  Bytes packed(s.bytes().begin(), s.bytes().begin() + static_cast<long>(best_in));
  std::reverse(packed.begin(), packed.end());
  // The first best_out bytes of rev are the last best_out bytes of data, so everything before
  // them, keep_raw included, stays raw.
  img.raw_prefix = data.size() - best_out;
  img.bytes.assign(data.begin(), data.begin() + static_cast<long>(img.raw_prefix));
  img.bytes.insert(img.bytes.end(), packed.begin(), packed.end());
  img.bytes.insert(img.bytes.end(), pad, 0xFF);
  // The footer holds r = packed bytes plus footer and pad (24 bits), h in byte 3, and x = output
  // beyond r (32 bits). With best_in 100, best_out 150 and pad 0: h 8, r 108, x 42; the guard
  // above keeps x positive.
  std::size_t h = 8u + pad;
  std::size_t r = packed.size() + h;
  std::size_t x = best_out - r;
  std::size_t at = img.bytes.size();
  img.bytes.resize(at + 8);
  img.bytes[at] = static_cast<std::uint8_t>(r);
  img.bytes[at + 1] = static_cast<std::uint8_t>(r >> 8);
  img.bytes[at + 2] = static_cast<std::uint8_t>(r >> 16);
  img.bytes[at + 3] = static_cast<std::uint8_t>(h);
  for (int k = 0; k < 4; ++k) img.bytes[at + 4 + k] = static_cast<std::uint8_t>(x >> (8 * k));
  img.packed = true;
  return img;
}

}  // namespace support

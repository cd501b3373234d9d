/*
 * Builds the byte images the tests load: little-endian helpers and deterministic fillers, a
 * CartBuilder that assembles header, folder tree, name table, overlay table, allocation table and
 * files into one card, a code-image builder that writes module parameters and autoload blocks into
 * compressible filler and packs it with encode_blz, and full_cartridge, which combines them all.
 * File ids are assigned from the folder tree and then used by both the name table and the
 * allocation table. The tables are therefore sized before any overlay or file is placed, and the
 * header is filled last.
 */
#include "support/cartridge.h"

#include <algorithm>
#include <cstring>

#include "support/archive.h"
#include "support/lz.h"

namespace support {

// Little-endian; b grows with zeros when at lies past its end, so callers may write beyond the
// current size.
void put_u16(Bytes& b, std::size_t at, std::uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put_u32(Bytes& b, std::size_t at, std::uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// No bounds check: at + 3 must lie inside b. The top byte is widened to uint32 before the shift by
// 24 so that the shift stays unsigned.
std::uint32_t get_u32(const Bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t{b[at + 3]} << 24;
}

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// An xorshift generator seeded from seed; each byte is the low byte of the state after one step,
// so the same size and seed always give the same bytes.
Bytes pattern(std::size_t size, std::uint32_t seed) {
  Bytes out(size);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return out;
}

namespace {

// A node of the name-table tree; index 0 of the folders vector is the root, and first_id is the id
// given to the folder's first file.
struct Folder {
  std::string name;
  int parent = -1;
  std::vector<std::pair<bool, int>> children;  // (is folder, index into folders / files)
  std::uint16_t first_id = 0;
};

// Returns the index of parent's subfolder called name, appending a new node to folders and to
// parent's children when none exists, so repeated paths share one node. parent is re-indexed after
// push_back, which keeps the code correct if the vector reallocates.
int child_folder(std::vector<Folder>& folders, int parent, const std::string& name) {
  for (auto [is_folder, idx] : folders[parent].children)
    if (is_folder && folders[idx].name == name) return idx;
  folders.push_back(Folder{name, parent, {}, 0});
  int idx = static_cast<int>(folders.size()) - 1;
  folders[parent].children.emplace_back(true, idx);
  return idx;
}

// Walks a slash-separated path from the root, creating folders that are missing; "" returns the
// root, 0. For example, "a/b" makes root→a→b and returns b's index.
int folder_for(std::vector<Folder>& folders, const std::string& dir) {
  int cur = 0;
  std::size_t start = 0;
  while (start < dir.size()) {
    std::size_t slash = dir.find('/', start);
    if (slash == std::string::npos) slash = dir.size();
    cur = child_folder(folders, cur, dir.substr(start, slash - start));
    start = slash + 1;
  }
  return cur;
}

std::uint32_t align(std::uint32_t v, std::uint32_t a) { return (v + a - 1) / a * a; }

}  // namespace

Bytes CartBuilder::build(CartLayout* out_layout) const {
  CartLayout layout;
  Bytes rom(0x4000, 0);
  // Title and game code are cut to 12 and 4 bytes; shorter ones leave the remaining bytes zero.
  std::memcpy(rom.data(), title.data(), std::min<std::size_t>(title.size(), 12));
  std::memcpy(rom.data() + 0x0C, code.data(), std::min<std::size_t>(code.size(), 4));
  rom[0x14] = capacity;

  // Folder tree and file ids: overlays take the first ids, then each folder's files in turn.
  std::vector<Folder> folders{Folder{}};
  std::vector<int> file_folder;
  // Empty folders are entered first, so they take tree positions before any folder created by a
  // file path.
  for (const auto& d : empty_folders) folder_for(folders, d);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& path = files[i].first;
    std::size_t slash = path.rfind('/');
    int f = folder_for(folders, slash == std::string::npos ? "" : path.substr(0, slash));
    folders[f].children.emplace_back(false, static_cast<int>(i));
    file_folder.push_back(f);
  }
  std::vector<std::uint16_t> file_id(files.size());
  // Overlays own ids 0 to overlays.size()-1; files are numbered from there in folders-vector
  // order, and within a folder in child order. With 4 overlays and files a/x, b/y, a/z: the root
  // gets first_id 4 but has no files, a gets 4 (x=4, z=5), and b gets 6 (y=6), giving total_ids 7.
  std::uint16_t next = static_cast<std::uint16_t>(overlays.size());
  for (auto& f : folders) {
    f.first_id = next;
    for (auto [is_folder, idx] : f.children)
      if (!is_folder) file_id[idx] = next++;
  }
  std::uint16_t total_ids = next;

  // Name table.
  Bytes fnt(folders.size() * 8, 0);
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const auto& f = folders[i];
    put_u32(fnt, i * 8, static_cast<std::uint32_t>(fnt.size()));
    put_u16(fnt, i * 8 + 4, f.first_id);
    put_u16(fnt, i * 8 + 6,
            i == 0 ? static_cast<std::uint16_t>(folders.size()) : static_cast<std::uint16_t>(0xF000 + f.parent));
    for (auto [is_folder, idx] : f.children) {
      // rfind returns npos for a path with no slash, and npos + 1 wraps to 0, so the whole path
      // becomes the name.
      std::string name = is_folder ? folders[idx].name : files[idx].first.substr(files[idx].first.rfind('/') + 1);
      // A list entry is a length byte carrying bit 7 for folders, the name bytes, and for a folder
      // its little-endian id 0xF000 plus its index; a 0 byte ends each folder's list.
      fnt.push_back(static_cast<std::uint8_t>(name.size() | (is_folder ? 0x80 : 0)));
      fnt.insert(fnt.end(), name.begin(), name.end());
      if (is_folder) {
        fnt.push_back(static_cast<std::uint8_t>(idx));
        fnt.push_back(static_cast<std::uint8_t>(0xF0 | (idx >> 8)));
      }
    }
    fnt.push_back(0);
  }

  // ARM9 program, overlay table, name table, allocation table, then the files.
  std::uint32_t pos = 0x4000;
  layout.arm9_offset = pos;
  rom.insert(rom.end(), arm9.begin(), arm9.end());
  pos = align(static_cast<std::uint32_t>(rom.size()), 0x200);
  rom.resize(pos);
  layout.ovt_offset = pos;
  layout.ovt_size = static_cast<std::uint32_t>(overlays.size() * 32);
  rom.resize(pos + layout.ovt_size);
  pos = align(static_cast<std::uint32_t>(rom.size()), 0x200);
  rom.resize(pos);
  layout.fnt_offset = pos;
  layout.fnt_size = static_cast<std::uint32_t>(fnt.size());
  rom.insert(rom.end(), fnt.begin(), fnt.end());
  pos = align(static_cast<std::uint32_t>(rom.size()), 0x200);
  rom.resize(pos);
  layout.fat_offset = pos;
  layout.fat_size = total_ids * 8u;
  rom.resize(pos + layout.fat_size);

  // Appends data at the next 0x200 boundary and writes its start and end offsets into id's
  // allocation-table entry; an empty file gets start equal to end.
  auto place = [&](const Bytes& data, std::uint16_t id) {
    std::uint32_t start = align(static_cast<std::uint32_t>(rom.size()), 0x200);
    rom.resize(start);
    rom.insert(rom.end(), data.begin(), data.end());
    std::uint32_t end = static_cast<std::uint32_t>(rom.size());
    put_u32(rom, layout.fat_offset + id * 8u, start);
    put_u32(rom, layout.fat_offset + id * 8u + 4, end);
    return std::pair{start, end};
  };
  for (std::size_t i = 0; i < overlays.size(); ++i) {
    const auto& o = overlays[i];
    std::size_t at = layout.ovt_offset + i * 32;
    put_u32(rom, at, o.id);
    put_u32(rom, at + 4, o.ram_address);
    put_u32(rom, at + 8, o.ram_size ? o.ram_size : static_cast<std::uint32_t>(o.file.size()));
    put_u32(rom, at + 12, o.bss_size);
    put_u32(rom, at + 16, o.sinit_start);
    put_u32(rom, at + 20, o.sinit_end);
    // Word 24 is the overlay's file id, which is its index i, the same id that place() receives
    // below.
    put_u32(rom, at + 24, static_cast<std::uint32_t>(i));
    put_u32(rom, at + 28, o.flags);
    place(o.file, static_cast<std::uint16_t>(i));
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    layout.files[files[i].first] = place(files[i].second, file_id[i]);
    layout.ids[files[i].first] = file_id[i];
  }

  // used_size is taken before the 136-byte filler is appended, so that filler lies past the
  // declared used size.
  layout.used_size = static_cast<std::uint32_t>(rom.size());
  Bytes signature = pattern(136, 0x5167);
  rom.insert(rom.end(), signature.begin(), signature.end());
  rom.resize(std::max<std::size_t>(rom.size(), 0x4000));

  // Header fields are written last because the offsets are only known once everything is placed.
  put_u32(rom, 0x20, layout.arm9_offset);
  put_u32(rom, 0x24, arm9_entry);
  put_u32(rom, 0x28, arm9_ram);
  put_u32(rom, 0x2C, static_cast<std::uint32_t>(arm9.size()));
  put_u32(rom, 0x40, layout.fnt_offset);
  put_u32(rom, 0x44, layout.fnt_size);
  put_u32(rom, 0x48, layout.fat_offset);
  put_u32(rom, 0x4C, layout.fat_size);
  put_u32(rom, 0x50, layout.ovt_offset);
  put_u32(rom, 0x54, layout.ovt_size);
  put_u32(rom, 0x80, layout.used_size);
  // layout is moved out only when a pointer is given.
  if (out_layout) *out_layout = std::move(layout);
  return rom;
}

// Appends chunks chosen by the draw r. r%4==0 gives 4–11 noise bytes. r%4==1 gives a run of 16–215
// copies of one byte. Any other draw copies 8–127 bytes from dist back, with dist from 4 up to
// min(size-4,3000)+3. The copy goes byte by byte, so an overlapping copy repeats its own output.
// The last chunk can overshoot, and resize(size) trims it.
Bytes compressible(std::size_t size, std::uint32_t seed) {
  Bytes out;
  out.reserve(size + 512);
  std::uint32_t x = seed * 2654435761u + 12345;
  auto next = [&] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  while (out.size() < size) {
    std::uint32_t r = next();
    // The first 64 bytes are always noise, which also keeps out.size() - 4 large enough for the
    // copy branch's modulus.
    if (r % 4 == 0 || out.size() < 64) {
      for (unsigned n = 4 + r % 8; n > 0; --n) out.push_back(static_cast<std::uint8_t>(next()));
    } else if (r % 4 == 1) {
      out.insert(out.end(), 16 + (r >> 8) % 200, static_cast<std::uint8_t>(r >> 16));
    } else {
      std::size_t dist = 4 + (r >> 8) % std::min<std::size_t>(out.size() - 4, 3000);
      for (unsigned n = 8 + (r >> 20) % 120; n > 0; --n) out.push_back(out[out.size() - dist]);
    }
  }
  out.resize(size);
  return out;
}

// Overwrites the filler in place: the autoload table fills the last 12 bytes per entry, and the
// blocks sit just before it, in order. With blocks of 0x400, 0x80 and 0x200 (0x680 in all) and
// size 0x118000, the table starts at 0x117FDC and the data at 0x11795C.
CodeImage build_code_image(const CodeImageDef& def) {
  CodeImage img;
  Bytes plain = compressible(def.size, def.seed);
  std::size_t blocks = 0;
  for (const auto& a : def.autoloads) blocks += a.bytes.size();
  const std::size_t table_len = def.autoloads.size() * 12;
  const std::size_t table_at = def.size - table_len;
  std::size_t data_at = table_at - blocks;
  for (std::size_t i = 0; i < def.autoloads.size(); ++i) {
    const auto& a = def.autoloads[i];
    put_u32(plain, table_at + i * 12, a.address);
    put_u32(plain, table_at + i * 12 + 4, static_cast<std::uint32_t>(a.bytes.size()));
    put_u32(plain, table_at + i * 12 + 8, a.bss);
  }
  for (const auto& a : def.autoloads) {
    std::copy(a.bytes.begin(), a.bytes.end(), plain.begin() + static_cast<long>(data_at));
    data_at += a.bytes.size();
  }
  const std::size_t p = def.params_at;
  // Guest addresses: table start, table end (the image end), first autoload block, then the image
  // end and end+0x100. The word at 0x14 stays 0 until packing. The words at 0x18 to 0x20 are
  // written as they stand.
  put_u32(plain, p + 0x00, def.load + static_cast<std::uint32_t>(table_at));
  put_u32(plain, p + 0x04, def.load + def.size);
  put_u32(plain, p + 0x08, def.load + static_cast<std::uint32_t>(table_at - blocks));
  put_u32(plain, p + 0x0C, def.load + def.size);
  put_u32(plain, p + 0x10, def.load + def.size + 0x100);
  put_u32(plain, p + 0x14, 0);
  put_u32(plain, p + 0x18, 0x04027531);
  put_u32(plain, p + 0x1C, 0xDEC00621);
  put_u32(plain, p + 0x20, 0x2106C0DE);
  if (!def.packed) {
    img.plain = plain;
    img.stored = plain;
    return img;
  }
  // p + 0x24 is the first offset past the parameter words written above.
  BlzImage packed = encode_blz(plain, p + 0x24);
  if (!packed.packed) util::fatal("code image filler did not compress");
  // compressed_end depends on the packed length, so it is known only now; it is written into both
  // the plain and the packed copy at p + 0x14.
  img.compressed_end = def.load + static_cast<std::uint32_t>(packed.bytes.size());
  put_u32(plain, p + 0x14, img.compressed_end);
  put_u32(packed.bytes, p + 0x14, img.compressed_end);
  img.plain = std::move(plain);
  img.stored = std::move(packed.bytes);
  // The trailer goes after the packed bytes, beyond compressed_end.
  img.stored.insert(img.stored.end(), def.trailer.begin(), def.trailer.end());
  return img;
}

OverlayDef packed_overlay(std::uint32_t id, std::uint32_t ram_address, const Bytes& plain) {
  BlzImage packed = encode_blz(plain, 0);
  if (!packed.packed) util::fatal("overlay filler did not compress");
  OverlayDef o;
  o.id = id;
  o.ram_address = ram_address;
  o.ram_size = static_cast<std::uint32_t>(plain.size());
  // For example, 0x1234 packed bytes give flags 0x01001234.
  o.flags = 0x01000000 | static_cast<std::uint32_t>(packed.bytes.size());
  o.file = std::move(packed.bytes);
  return o;
}

// Outputs the magic, the four key bytes, then each text byte XORed with (key[i%3] + step*(i/3)) &
// 0xFF, where i = j + 8. With keys 1,2,3 and step 5, the first text byte (i=8) uses key[2] + 5*2 =
// 13.
Bytes scramble_script(std::string_view magic, std::uint8_t k0, std::uint8_t k1, std::uint8_t k2, std::uint8_t step,
                      std::string_view text) {
  Bytes out(magic.begin(), magic.end());
  out.insert(out.end(), {k0, k1, k2, step});
  const std::uint8_t key[3] = {k0, k1, k2};
  for (std::size_t j = 0; j < text.size(); ++j) {
    std::size_t i = j + 8;
    std::uint32_t k = (key[i % 3] + step * static_cast<std::uint32_t>(i / 3)) & 0xFF;
    out.push_back(static_cast<std::uint8_t>(static_cast<std::uint8_t>(text[j]) ^ k));
  }
  return out;
}

FullCartridge full_cartridge() {
  FullCartridge f;
  CodeImageDef code;
  code.autoloads = {{0x01FF8000, pattern(0x400, 11), 0x20},
                    {0x02380000, pattern(0x80, 12), 0x10},
                    {0x027E0000, pattern(0x200, 13), 0x100}};
  code.trailer = pattern(12, 14);
  f.code = build_code_image(code);
  f.cart.arm9 = f.code.stored;
  f.cart.arm9_ram = code.load;

  // Overlay 0: packed length exact, file longer than it. Overlay 1: stored, junk in the length
  // bits. Overlay 7: packed, length 0 (the whole file). Overlay 123: packed length past the file.
  Bytes ov0 = compressible(0x3000, 20), ov1 = pattern(0x200, 21), ov7 = compressible(0x1800, 22),
        ov123 = compressible(0x900, 23);
  OverlayDef o0 = packed_overlay(0, 0x02200000, ov0);
  o0.file.insert(o0.file.end(), 16, 0xEE);
  o0.bss_size = 0x40;
  o0.sinit_start = 0x02202F00;
  o0.sinit_end = 0x02202F08;
  OverlayDef o1{.id = 1, .ram_address = 0x02200000, .ram_size = 0x9999, .bss_size = 0, .flags = 0x00ABCDEF, .file = ov1};
  OverlayDef o7 = packed_overlay(7, 0x02210000, ov7);
  o7.flags = 0x01000000;
  OverlayDef o123 = packed_overlay(123, 0x02220000, ov123);
  o123.flags = 0x01000000 | static_cast<std::uint32_t>(o123.file.size() + 1);
  f.cart.overlays = {o0, o1, o7, o123};
  f.overlay_plain = {ov0, ov1, ov7, ov123};

  ArchiveBuilder inner;
  // The inner container holds a name with a backslash and an unnamed record; it is stored
  // LZ10-packed as "nested" in the outer one.
  inner.add("deep\\font.NFTR", bytes_of("RNFNfont")).add("", pattern(40, 30));
  ArchiveBuilder arc;
  // Each lambda builds filler and then replaces its first four bytes with a tag.
  arc.add_lz10("gfx\\bg.NCGR", [] { Bytes b = compressible(5000, 31); std::copy_n("RGCN", 4, b.begin()); return b; }())
      .add_lz11("pal", [] { Bytes b = compressible(600, 32); std::copy_n("RLCN", 4, b.begin()); return b; }())
      .add_lz10("nested", inner.build())
      .add("talk", scramble_script("SBIN", 0x11, 0x22, 0x33, 7, "hello from a script inside an archive"))
      .add("", pattern(25, 33));
  f.cart.add("data/plain.bin", pattern(300, 40))
      .add("data/empty.bin", {})
      .add("arc/pack.arc", arc.build())
      .add("arc/none.arc", [] { Bytes b = ArchiveBuilder{}.build(); b.push_back(0); return b; }())
      .add("script/s1.sbin", scramble_script("SBIN", 1, 2, 3, 5, "the first script's text"))
      .add("script/t2.txrc", scramble_script("TXRC", 200, 100, 50, 251, "a text resource, scrambled"))
      .add("script/raw.sbin", bytes_of("not a scrambled script"))
      .add("script/keep.bin", scramble_script("SBIN", 9, 9, 9, 9, "stays scrambled"))
      .add("script/UP.SBIN", scramble_script("SBIN", 9, 9, 9, 9, "stays scrambled too"));
  return f;
}

// The function-local static is built once, on the first call, even with concurrent callers, and
// lives until the program exits.
const FullCartridge& shared_full_cartridge() {
  static const FullCartridge f = full_cartridge();
  return f;
}

}  // namespace support

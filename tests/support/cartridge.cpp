#include "support/cartridge.h"

#include <algorithm>
#include <cstring>

namespace support {

void put_u16(Bytes& b, std::size_t at, std::uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put_u32(Bytes& b, std::size_t at, std::uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t get_u32(const Bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t{b[at + 3]} << 24;
}

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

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

struct Folder {
  std::string name;
  int parent = -1;
  std::vector<std::pair<bool, int>> children;  // (is folder, index into folders / files)
  std::uint16_t first_id = 0;
};

int child_folder(std::vector<Folder>& folders, int parent, const std::string& name) {
  for (auto [is_folder, idx] : folders[parent].children)
    if (is_folder && folders[idx].name == name) return idx;
  folders.push_back(Folder{name, parent, {}, 0});
  int idx = static_cast<int>(folders.size()) - 1;
  folders[parent].children.emplace_back(true, idx);
  return idx;
}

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
  std::memcpy(rom.data(), title.data(), std::min<std::size_t>(title.size(), 12));
  std::memcpy(rom.data() + 0x0C, code.data(), std::min<std::size_t>(code.size(), 4));
  rom[0x14] = capacity;

  // Folder tree and file ids: overlays take the first ids, then each folder's files in turn.
  std::vector<Folder> folders{Folder{}};
  std::vector<int> file_folder;
  for (const auto& d : empty_folders) folder_for(folders, d);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& path = files[i].first;
    std::size_t slash = path.rfind('/');
    int f = folder_for(folders, slash == std::string::npos ? "" : path.substr(0, slash));
    folders[f].children.emplace_back(false, static_cast<int>(i));
    file_folder.push_back(f);
  }
  std::vector<std::uint16_t> file_id(files.size());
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
      std::string name = is_folder ? folders[idx].name : files[idx].first.substr(files[idx].first.rfind('/') + 1);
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
    put_u32(rom, at + 24, static_cast<std::uint32_t>(i));
    put_u32(rom, at + 28, o.flags);
    place(o.file, static_cast<std::uint16_t>(i));
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    layout.files[files[i].first] = place(files[i].second, file_id[i]);
    layout.ids[files[i].first] = file_id[i];
  }

  layout.used_size = static_cast<std::uint32_t>(rom.size());
  Bytes signature = pattern(136, 0x5167);
  rom.insert(rom.end(), signature.begin(), signature.end());
  rom.resize(std::max<std::size_t>(rom.size(), 0x4000));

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
  if (out_layout) *out_layout = std::move(layout);
  return rom;
}

}  // namespace support

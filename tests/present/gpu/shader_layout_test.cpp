// The compute shaders' uniform blocks against what the CPU fills, read from the SPIR-V the build embeds:
// a member the CPU no longer writes (or writes without the shader declaring it) changes the block's size.
// No device is needed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "present/gpu/gpu2d.h"
#include "present/gpu/gpu3d.h"

namespace {

// Reads the SPIR-V words of three embedded compute shaders and works out how many bytes each one's
// uniform block at set 0, binding 0 declares, so that this figure can be compared with the byte
// constant the CPU side fills. BlockLayouts::read does one pass over the instructions and keeps
// only the declarations a layout needs: types, constants, variables and decorations.
// uniform_block_bytes then follows a uniform variable to its pointer type and then to its struct.
// From there it recurses through bytes into the members. The second test builds a small module by
// hand to check vectors, both matrix orders, nested structs and arrays, and also that a truncated
// module is refused.
constexpr std::uint32_t kRasterSpirv[] = {
#include "gpu3d.comp.inc"
};
constexpr std::uint32_t kResolveSpirv[] = {
#include "gpu3d_resolve.comp.inc"
};
constexpr std::uint32_t kCompositorSpirv[] = {
#include "gpu2d.comp.inc"
};

// The SPIR-V numbers the block layout needs.
namespace op {
// The opcodes the reader keeps; every other instruction is skipped by the switch's default case.
constexpr std::uint32_t kTypeInt = 21, kTypeFloat = 22, kTypeVector = 23, kTypeMatrix = 24, kTypeArray = 28,
                        kTypeStruct = 30, kTypePointer = 32, kConstant = 43, kVariable = 59, kDecorate = 71,
                        kMemberDecorate = 72;
}  // namespace op
namespace decoration {
// Block and RowMajor carry no literal, so read stores 0 for them and callers must test for
// presence, not for value.
constexpr std::uint32_t kBlock = 2, kRowMajor = 4, kArrayStride = 6, kMatrixStride = 7, kBinding = 33,
                        kDescriptorSet = 34, kOffset = 35;
}  // namespace decoration
// A SPIR-V header is five words with the magic first, so instructions start at word 5.
constexpr std::uint32_t kMagic = 0x07230203;
// Only variables of this storage class count, so a storage buffer at the same set and binding is
// never reported as a block.
constexpr std::uint32_t kUniformStorage = 2;

// The declarations of a module that give a uniform block its layout.
class BlockLayouts {
 public:
  static std::expected<BlockLayouts, std::string> read(std::span<const std::uint32_t> words) {
    if (words.size() < 5 || words[0] != kMagic) return std::unexpected(std::string("not SPIR-V"));
    BlockLayouts m;
    for (std::size_t at = 5; at < words.size();) {
      // The first word of each instruction holds its word count, including itself, in the high
      // half and its opcode in the low half. For example, 0x00030016 is an OpTypeFloat three words
      // long: the opcode word, the result id and the width.
      const std::uint32_t count = words[at] >> 16, code = words[at] & 0xFFFF;
      // A count of zero would never advance the loop, and a count past the end means the module
      // was cut short.
      if (count == 0 || at + count > words.size())
        return std::unexpected("a cut instruction at word " + std::to_string(at));
      const std::vector<std::uint32_t> operands(words.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                                                words.begin() + static_cast<std::ptrdiff_t>(at + count));
      at += count;
      switch (code) {
        case op::kTypeInt:
        case op::kTypeFloat:
        case op::kTypeVector:
        case op::kTypeMatrix:
        case op::kTypeArray:
        case op::kTypeStruct:
        case op::kTypePointer:
          if (operands.empty()) return std::unexpected(std::string("a type without its id"));
          // Types are keyed by result id, with the operands after the id kept in order. For a
          // pointer these are the storage class and then the pointee, which is why the pointee is
          // read as operands[1].
          m.types_[operands[0]] = {code, std::vector<std::uint32_t>(operands.begin() + 1, operands.end())};
          break;
        case op::kConstant:
          if (operands.size() < 3) return std::unexpected(std::string("a constant without its value"));
          // OpConstant's operands are result type, result id and value. Only the first value word
          // is kept.
          m.constants_[operands[1]] = operands[2];  // an array length: its low word
          break;
        case op::kVariable:
          if (operands.size() < 3) return std::unexpected(std::string("a variable without its storage class"));
          // OpVariable's operands are result type, result id and storage class, stored reordered
          // as {id, type, storage}.
          m.variables_.push_back({operands[1], operands[0], operands[2]});
          break;
        case op::kDecorate:
          if (operands.size() < 2) return std::unexpected(std::string("a decoration without its kind"));
          // A repeated (target, kind) decoration overwrites the earlier one.
          m.decorations_[{operands[0], operands[1]}] = operands.size() > 2 ? operands[2] : 0;
          break;
        case op::kMemberDecorate:
          if (operands.size() < 3) return std::unexpected(std::string("a member decoration without its kind"));
          m.member_decorations_[{operands[0], operands[1], operands[2]}] = operands.size() > 3 ? operands[3] : 0;
          break;
        default: break;
      }
    }
    return m;
  }

  // The bytes the uniform block at (set, binding) declares: the furthest end of its members.
  std::expected<std::uint64_t, std::string> uniform_block_bytes(std::uint32_t set, std::uint32_t binding) const {
    for (const Variable& v : variables_) {
      // A missing DescriptorSet or Binding decoration is an empty optional that never equals the
      // number asked for, so an undecorated variable is skipped. The first variable that matches
      // decides the result.
      if (v.storage != kUniformStorage || decorated(v.id, decoration::kDescriptorSet) != set ||
          decorated(v.id, decoration::kBinding) != binding)
        continue;
      const auto pointer = types_.find(v.type);
      if (pointer == types_.end() || pointer->second.code != op::kTypePointer || pointer->second.operands.size() < 2)
        return std::unexpected(std::string("a uniform variable whose type is no pointer"));
      const std::uint32_t block = pointer->second.operands[1];
      if (!decorated(block, decoration::kBlock))
        return std::unexpected(std::string("the uniform variable's struct is no block"));
      // The block itself is not a matrix, so it gets no matrix layout; its members get theirs from
      // their own decorations inside the struct case.
      return bytes(block, {});
    }
    return std::unexpected(std::to_string(set) + ", " + std::to_string(binding) + " is no uniform block");
  }

 private:
  struct Type {
    std::uint32_t code = 0;
    std::vector<std::uint32_t> operands;  // after the result id
  };
  struct Variable {
    std::uint32_t id, type, storage;
  };
  // How a struct member lays out a matrix it holds (directly or as the elements of an array).
  struct MatrixLayout {
    std::optional<std::uint32_t> stride;
    bool row_major = false;
  };

  std::optional<std::uint32_t> decorated(std::uint32_t id, std::uint32_t kind) const {
    const auto found = decorations_.find({id, kind});
    return found == decorations_.end() ? std::nullopt : std::optional(found->second);
  }
  std::optional<std::uint32_t> member_decorated(std::uint32_t id, std::uint32_t member, std::uint32_t kind) const {
    const auto found = member_decorations_.find({id, member, kind});
    return found == member_decorations_.end() ? std::nullopt : std::optional(found->second);
  }

  std::expected<std::uint64_t, std::string> bytes(std::uint32_t id, const MatrixLayout& matrix) const {
    const auto found = types_.find(id);
    if (found == types_.end()) return std::unexpected("type " + std::to_string(id) + " is not declared");
    const Type& t = found->second;
    // A missing operand reads as 0 instead of indexing past the vector, so a malformed type comes
    // out as zero bytes, not as an out-of-range read.
    const auto operand = [&](std::size_t i) { return i < t.operands.size() ? t.operands[i] : 0; };
    switch (t.code) {
      case op::kTypeInt:
      // The width is in bits: a 32-bit float or int takes 4 bytes.
      case op::kTypeFloat: return operand(0) / 8;
      case op::kTypeVector: {
        auto component = bytes(operand(0), {});
        if (!component) return component;
        // A vector is its components packed with no padding: a float vec3 is 12 bytes, which is
        // why the vec3 case below expects 16 + 12.
        return *component * operand(1);
      }
      case op::kTypeMatrix: {
        if (!matrix.stride) return std::unexpected(std::string("a matrix without its stride"));
        // Column-major: one stride a column; row-major: one a row, as many as a column has components.
        const auto column = types_.find(operand(0));
        if (column == types_.end() || column->second.operands.size() < 2)
          return std::unexpected(std::string("a matrix whose column is no vector"));
        // operand(1) is the matrix's column count, and the column vector's operands[1] is its
        // component count. With stride 16, a mat4x3 is 4 × 16 = 64 bytes column-major and 3 × 16 =
        // 48 bytes row-major.
        return std::uint64_t{*matrix.stride} * (matrix.row_major ? column->second.operands[1] : operand(1));
      }
      case op::kTypeArray: {
        const auto stride = decorated(id, decoration::kArrayStride);
        const auto length = constants_.find(operand(1));
        if (!stride || length == constants_.end())
          return std::unexpected(std::string("an array without its stride or constant length"));
        // Stride times length includes the padding of the last element: two 28-byte structs at
        // stride 32 take 64 bytes, not 60.
        return std::uint64_t{*stride} * length->second;
      }
      case op::kTypeStruct: {
        std::uint64_t end = 0;
        // A struct's size is the furthest offset plus size among its members, not their sum.
        // Member order does not matter, and no padding after the last member is counted: Inner's
        // vec3 at 16 makes it 28 bytes.
        for (std::uint32_t m = 0; m < t.operands.size(); ++m) {
          const auto offset = member_decorated(id, m, decoration::kOffset);
          if (!offset) return std::unexpected("member " + std::to_string(m) + " without its offset");
          // MatrixStride and RowMajor are decorations on the enclosing struct's member, not on the
          // matrix type, so they are looked up here and passed down with the member's type.
          const MatrixLayout inner{member_decorated(id, m, decoration::kMatrixStride),
                                   member_decorated(id, m, decoration::kRowMajor).has_value()};
          auto size = bytes(t.operands[m], inner);
          if (!size) return size;
          end = std::max(end, *offset + *size);
        }
        return end;
      }
      // Pointers and any type not kept by read have no size inside a block.
      default: return std::unexpected("type " + std::to_string(id) + " has no size in a block");
    }
  }

  // Every map is keyed by the ids read finds; a redeclared id keeps its last declaration.
  std::map<std::uint32_t, Type> types_;
  std::map<std::uint32_t, std::uint32_t> constants_;
  std::vector<Variable> variables_;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> decorations_;  // (id, kind) -> first literal
  std::map<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>, std::uint32_t> member_decorations_;
};

TEST(ShaderLayout, UniformBlocksAreTheSizeTheCpuFills) {
  struct Block {
    const char* shader;
    std::span<const std::uint32_t> spirv;
    std::uint64_t cpu_bytes;
  };
  // Each shader's block must be exactly as large as the constant the CPU code uses for it. A
  // member dropped on either side changes the furthest end of the block and fails this check.
  for (const Block& b : {Block{"gpu3d.comp", kRasterSpirv, gpu3d::detail::kRasterUniformBytes},
                         Block{"gpu3d_resolve.comp", kResolveSpirv, gpu3d::detail::kResolveUniformBytes},
                         Block{"gpu2d.comp", kCompositorSpirv, gpu2d::detail::kUniformBytes}}) {
    const auto layouts = BlockLayouts::read(b.spirv);
    ASSERT_TRUE(layouts) << b.shader << ": " << layouts.error();
    const auto declared = layouts->uniform_block_bytes(0, 0);
    ASSERT_TRUE(declared) << b.shader << ": " << declared.error();
    EXPECT_EQ(*declared, b.cpu_bytes) << b.shader;
    // Binding 1 of each is a storage buffer: the reader finds uniform blocks only.
    EXPECT_FALSE(layouts->uniform_block_bytes(0, 1)) << b.shader;
  }
}

// A module made here word by word with what the shaders do not use yet, one block per case at its own
// binding: { float; X } with X at offset 16, so the block's size is 16 plus the bytes X declares.
TEST(ShaderLayout, ReaderSizesVectorsMatricesArraysAndNestedStructs) {
  // The header words are magic, version, generator, id bound and schema. The reader checks only
  // the magic and that the header is present. A bound of 200 covers every id used here, the
  // highest being 114.
  std::vector<std::uint32_t> words{kMagic, 0x00010600, 0, 200, 0};
  const auto emit = [&](std::uint32_t code, std::initializer_list<std::uint32_t> operands) {
    // The word count is the operands plus the opcode word itself, shifted into the high half.
    words.push_back((static_cast<std::uint32_t>(operands.size() + 1) << 16) | code);
    words.insert(words.end(), operands);
  };
  // Ids start at 1. kTwo is the id of the constant 2 that gives the array its length, not a type.
  enum : std::uint32_t { kFloat = 1, kUint, kVec3, kMat4x3, kInner, kTwo, kInnerArray };
  emit(op::kTypeFloat, {kFloat, 32});
  // An int's operands are its width and its signedness, 0 meaning unsigned.
  emit(op::kTypeInt, {kUint, 32, 0});
  emit(op::kTypeVector, {kVec3, kFloat, 3});
  emit(op::kTypeMatrix, {kMat4x3, kVec3, 4});
  // struct Inner { float b; vec3 a; } with a at 16: 28 bytes, as an array element 32.
  emit(op::kTypeStruct, {kInner, kFloat, kVec3});
  emit(op::kMemberDecorate, {kInner, 0, decoration::kOffset, 0});
  emit(op::kMemberDecorate, {kInner, 1, decoration::kOffset, 16});
  emit(op::kConstant, {kUint, kTwo, 2});
  emit(op::kTypeArray, {kInnerArray, kInner, kTwo});
  emit(op::kDecorate, {kInnerArray, decoration::kArrayStride, 32});
  struct Case {
    const char* what;
    std::uint32_t type;
    std::optional<std::uint32_t> matrix_stride;
    bool row_major;
    std::uint64_t bytes;
  };
  const std::vector<Case> cases{
      {"a vec3", kVec3, std::nullopt, false, 16 + 12},
      {"a column-major mat4x3: four columns", kMat4x3, 16, false, 16 + 4 * 16},
      {"a row-major mat4x3: three rows", kMat4x3, 16, true, 16 + 3 * 16},
      {"a nested struct", kInner, std::nullopt, false, 16 + 28},
      {"an array of two nested structs", kInnerArray, std::nullopt, false, 16 + 2 * 32},
  };
  // Each case takes three ids from 100 upward, clear of the type ids 1 to 7.
  std::uint32_t id = 100;  // the blocks' own ids
  for (std::uint32_t binding = 0; binding < cases.size(); ++binding) {
    const Case& c = cases[binding];
    const std::uint32_t block = id++, pointer = id++, variable = id++;
    emit(op::kTypeStruct, {block, kFloat, c.type});
    emit(op::kMemberDecorate, {block, 0, decoration::kOffset, 0});
    emit(op::kMemberDecorate, {block, 1, decoration::kOffset, 16});
    if (c.matrix_stride) emit(op::kMemberDecorate, {block, 1, decoration::kMatrixStride, *c.matrix_stride});
    // RowMajor is emitted with no literal; the reader detects it by presence alone.
    if (c.row_major) emit(op::kMemberDecorate, {block, 1, decoration::kRowMajor});
    emit(op::kDecorate, {block, decoration::kBlock});
    emit(op::kTypePointer, {pointer, kUniformStorage, block});
    // The operand order is pointer type, result id, storage class, which read reorders into a
    // Variable.
    emit(op::kVariable, {pointer, variable, kUniformStorage});
    emit(op::kDecorate, {variable, decoration::kDescriptorSet, 0});
    emit(op::kDecorate, {variable, decoration::kBinding, binding});
  }

  const auto layouts = BlockLayouts::read(words);
  ASSERT_TRUE(layouts) << layouts.error();
  for (std::uint32_t binding = 0; binding < cases.size(); ++binding) {
    const auto declared = layouts->uniform_block_bytes(0, binding);
    ASSERT_TRUE(declared) << cases[binding].what << ": " << declared.error();
    EXPECT_EQ(*declared, cases[binding].bytes) << cases[binding].what;
  }
  // No variable is decorated with set 1, so the lookup finds nothing and reports an error.
  EXPECT_FALSE(layouts->uniform_block_bytes(1, 0)) << "another set";
  EXPECT_FALSE(layouts->uniform_block_bytes(0, static_cast<std::uint32_t>(cases.size()))) << "another binding";
  // Cut short, the module is refused.
  words.pop_back();
  EXPECT_FALSE(BlockLayouts::read(words));
}

}  // namespace

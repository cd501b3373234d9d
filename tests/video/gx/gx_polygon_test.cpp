// Vertices and polygons: the vertex forms, primitive assembly, lighting, texture-coordinate sources,
// SWAP_BUFFERS, the per-frame limits and the independence of copies.
#include <cmath>

#include <gtest/gtest.h>

#include "video/gx/gx.h"
#include "support/gx_commands.h"

namespace {

using support::GxCommands;
using support::rgb15;

// Vertex k of a test primitive sits at x = k / 1024 (identity matrices: clip x is that too), so
// polygons can be read back as vertex numbers.
GxCommands& numbered(GxCommands& list, int k) { return list.vtx16(k / 1024.0, 0, 0); }

// Turns each vertex's clip x back into its vertex number by scaling by 1024 and rounding, so small
// floating error cannot shift it; x = 3/1024 gives 3.
std::vector<int> numbers(const gx::GxPolygon& p) {
  std::vector<int> out;
  for (const auto& v : p.vertices) out.push_back(static_cast<int>(std::lround(v.x * 1024)));
  return out;
}

// Gives one list of vertex numbers per polygon, kept in the list's own order, so whole frames
// compare against nested literals.
std::vector<std::vector<int>> frame_numbers(const gx::PolygonList& list) {
  std::vector<std::vector<int>> out;
  for (const auto& p : list) out.push_back(numbers(p));
  return out;
}

// Builds a fresh engine and sends BEGIN_VTXS of the given type, then vertices 1 to count. The
// engine is returned with its finished polygons and whatever is still open.
gx::GeometryEngine primitive(std::uint32_t type, int count) {
  auto e = gx::new_engine();
  GxCommands list;
  list.begin(type);
  for (int k = 1; k <= count; ++k) numbered(list, k);
  list.send_packed(e);
  return e;
}

TEST(GxPolygons, PrimitiveAssembly) {
  using V = std::vector<std::vector<int>>;
  struct Case {
    std::uint32_t type;
    int vertices;
    V polygons;
    // Vertices still held in open_primitive after the last finished polygon. Type 0 with 5
    // vertices makes {1,2,3} and leaves 4 and 5. A strip keeps its last two. A quad strip with 7
    // vertices keeps 5, 6 and 7.
    std::size_t left_open;
  } cases[] = {
      {0, 5, V{{1, 2, 3}}, 2},
      {0, 6, V{{1, 2, 3}, {4, 5, 6}}, 0},
      {1, 9, V{{1, 2, 3, 4}, {5, 6, 7, 8}}, 1},
      {2, 5, V{{1, 2, 3}, {3, 2, 4}, {3, 4, 5}}, 2},
      {2, 2, V{}, 2},
      {3, 6, V{{1, 2, 4, 3}, {3, 4, 6, 5}}, 2},
      {3, 7, V{{1, 2, 4, 3}, {3, 4, 6, 5}}, 3},
  };
  for (const auto& c : cases) {
    auto e = primitive(c.type, c.vertices);
    EXPECT_EQ(frame_numbers(e.building), c.polygons) << c.type << " " << c.vertices;
    EXPECT_EQ(e.open_primitive.size(), c.left_open);
    // Every vertex sent after BEGIN_VTXS is counted, including those that have not yet formed a
    // polygon.
    EXPECT_EQ(e.vertices_since_begin, std::uint64_t(c.vertices));
  }
}

TEST(GxPolygons, LeftoverVerticesSurviveASwapButNotABegin) {
  // Vertices 4 and 5 stay open across the SWAP_BUFFERS. Vertex 6 then closes {4,5,6} in the new
  // frame, while {1,2,3} left with the old one.
  auto e = primitive(0, 5);
  GxCommands list;
  numbered(list.swap(0), 6);
  list.send_packed(e);
  EXPECT_EQ(frame_numbers(e.building), (std::vector<std::vector<int>>{{4, 5, 6}}));
  GxCommands more;
  // Vertices 7 and 8 are discarded by the BEGIN_VTXS that follows them. Only 9, 10 and 11 form a
  // polygon.
  numbered(numbered(more, 7), 8).begin(0);
  for (int k = 9; k <= 11; ++k) numbered(more, k);
  more.send_packed(e);
  EXPECT_EQ(frame_numbers(e.building), (std::vector<std::vector<int>>{{4, 5, 6}, {9, 10, 11}}));
}

TEST(GxPolygons, VertexForms) {
  struct Case {
    const char* name;
    GxCommands list;
    gx::Vec3 want;
  };
  // Each starts from a VTX_16 at (1.5, -2.25, 0.75).
  Case cases[] = {
      {"vtx16", GxCommands().vtx16(-7.999755859375, 7.5, -0.000244140625), {-7.999755859375, 7.5, -0.000244140625}},
      {"vtx10", GxCommands().vtx10(-8, 7.984375, 0.015625), {-8, 7.984375, 0.015625}},
      {"xy", GxCommands().vtx_xy(3, -4), {3, -4, 0.75}},
      {"xz", GxCommands().vtx_xz(3, -4), {3, -2.25, -4}},
      {"yz", GxCommands().vtx_yz(3, -4), {1.5, 3, -4}},
      {"diff", GxCommands().vtx_diff(1.0 / 4096, -512.0 / 4096, 511.0 / 4096),
       {1.5 + 1.0 / 4096, -2.25 - 512.0 / 4096, 0.75 + 511.0 / 4096}},
  };
  // Each case first sends a VTX_16 so that the partial forms have a previous position to take
  // their missing coordinates from. VTX_DIFF adds to that position.
  for (const auto& c : cases) {
    auto e = gx::new_engine();
    GxCommands().vtx16(1.5, -2.25, 0.75).send_packed(e);
    c.list.send_packed(e);
    EXPECT_EQ(e.last_position, c.want) << c.name;
    // Two vertices are expected: the starting one and the one from the case.
    ASSERT_EQ(e.open_primitive.size(), 2u);
    const auto& v = e.open_primitive[1];
    EXPECT_EQ((gx::Vec3{v.x, v.y, v.z}), c.want) << c.name;  // identity matrices: clip = position
    EXPECT_EQ(v.w, 1);
  }
}

// The second vertex is sent after the position matrix is reset to the identity while the
// projection is kept. (1,0,0,1) × proj gives (2, 0, -0.25, 0).
TEST(GxPolygons, ClipCoordinatesUseBothMatricesAsTheyAreAtTheVertex) {
  gx::Mat4 proj{{{2, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, -1, -1}, {0, 0, -0.25, 0}}};
  auto e = gx::new_engine();
  GxCommands list;
  list.mtx_mode(0).load4x4(proj).mtx_mode(1).trans(1, 2, -5).scale(2, 1, 1);
  list.vtx16(0.5, 0.5, 1);  // position (0.5,0.5,1) × scale × trans = (2, 2.5, -4); then × proj
  list.mtx_mode(1).identity().vtx16(1, 0, 0);
  list.send_packed(e);
  ASSERT_EQ(e.open_primitive.size(), 2u);
  const auto& a = e.open_primitive[0];
  // The projection is multiplied as a row vector: z = -4·-1 + 1·-0.25 and w = -4·-1 = 4.
  EXPECT_EQ((std::array<double, 4>{a.x, a.y, a.z, a.w}), (std::array<double, 4>{4, 7.5, 4 - 0.25, 4}));
  const auto& b = e.open_primitive[1];
  EXPECT_EQ((std::array<double, 4>{b.x, b.y, b.z, b.w}), (std::array<double, 4>{2, 0, -0.25, 0}));
}

TEST(GxPolygons, PolygonAttributesAreTakenWhenTheyApply) {
  auto e = gx::new_engine();
  GxCommands list;
  // PALETTE_BASE is written as 0xFFFFF but stored as 0x1FFF, so only its low 13 bits are kept.
  list.polygon_attr(0x001F00C0).teximage_param(0x1000).pltt_base(0xFFFFF).begin(2);
  list.polygon_attr(0x1);  // after BEGIN_VTXS: not stored in the polygons
  list.vtx16(1, 0, 0).vtx16(2, 0, 0).vtx16(3, 0, 0);
  list.teximage_param(0x2000).pltt_base(0x10);  // mid-strip: from the next polygon on
  list.vtx16(4, 0, 0);
  list.send_packed(e);
  // The four-vertex strip gives two polygons. The second one shows the texture and palette values
  // changed between vertices 3 and 4.
  ASSERT_EQ(e.building.size(), 2u);
  EXPECT_EQ(e.building[0].attribute, 0x001F00C0u);
  EXPECT_EQ(e.building[0].texture_params, 0x1000u);
  EXPECT_EQ(e.building[0].palette_base, 0x1FFFu);
  EXPECT_EQ(e.building[1].attribute, 0x001F00C0u);
  EXPECT_EQ(e.building[1].texture_params, 0x2000u);
  EXPECT_EQ(e.building[1].palette_base, 0x10u);
}

TEST(GxPolygons, ColourCommands) {
  auto e = gx::new_engine();
  // DIF_AMB with its flag clear sets only the ambient colour and leaves the vertex colour alone.
  GxCommands().color(1, 2, 3).dif_amb(rgb15(10, 11, 12), rgb15(4, 5, 6), false).send_packed(e);
  EXPECT_EQ(e.vertex_color, (gx::Rgb{1, 2, 3}));
  EXPECT_EQ(e.ambient, (gx::Rgb{4, 5, 6}));
  // With the flag set, the diffuse colour also becomes the vertex colour, and the next vertex
  // carries it.
  GxCommands().dif_amb(rgb15(10, 11, 12), 0, true).vtx16(0, 0, 0).send_packed(e);
  EXPECT_EQ(e.vertex_color, (gx::Rgb{10, 11, 12}));
  EXPECT_EQ(e.open_primitive[0].r, 10);
  GxCommands().spe_emi(rgb15(1, 1, 1), rgb15(31, 0, 7), true).send_packed(e);
  EXPECT_EQ(e.emission, (gx::Rgb{31, 0, 7}));
  EXPECT_TRUE(e.shininess_enable);
}

// One light straight down the z axis onto a normal (0, 0, 0.5): diffuse factor 0.5, half vector
// (0, 0, -1), specular factor 0.5² = 0.25. Diffuse 20, specular 8, ambient 4, emission 2, white light:
// 2 + 0.5·20 + 0.25·8 + 4 = 18.
GxCommands lit_scene(std::uint32_t attr, bool use_table) {
  // Light 0 points down -z in white. The polygon attribute sent here is the one latched by the
  // BEGIN_VTXS that ends the list.
  GxCommands list;
  list.mtx_mode(2).light_vector(0, 0, 0, -1).light_color(0, rgb15(31, 31, 31));
  list.dif_amb(rgb15(20, 20, 20), rgb15(4, 4, 4), false).spe_emi(rgb15(8, 8, 8), rgb15(2, 2, 2), use_table);
  list.polygon_attr(attr).begin(0);
  return list;
}

TEST(GxPolygons, Lighting) {
  std::vector<std::uint8_t> entry31(32, 0);
  // With the table all zero except entry 31 at 255, only this lookup gives a specular factor of 1.
  // So the case expects 2 + 10 + 8 + 4 = 24.
  entry31[31] = 255;  // 0.25 × 127 = 31.75 truncates to entry 31: specular factor 1
  struct Case {
    const char* name;
    std::uint32_t latched, current;
    bool table;
    std::vector<std::uint8_t> shininess;
    double want;
  } cases[] = {
      {"one light", 1, 0, false, {}, 18},
      {"light enabled after BEGIN_VTXS", 0, 1, false, {}, 18},
      {"no light: emission", 0, 0, false, {}, 2},
      {"other light only", 2, 0, false, {}, 2},  // light 1 is black and points nowhere
      {"zero table", 1, 1, true, {}, 16},
      {"table entry 31 full", 1, 0, true, entry31, 2 + 10 + 8 + 4},
  };
  for (const auto& c : cases) {
    auto e = gx::new_engine();
    auto list = lit_scene(c.latched, c.table);
    // The "zero table" case writes no table. Its 16, which is 18 without the 2 of specular, relies
    // on the new engine's table being zero.
    if (!c.shininess.empty()) list.shininess(c.shininess);
    // The NORMAL command runs the lighting and stores the result as the vertex colour. Either the
    // latched or the current attribute enabling light 0 gives 18.
    list.polygon_attr(c.current).normal(0, 0, 0.5);
    list.send_packed(e);
    EXPECT_EQ(e.vertex_color, (gx::Rgb{c.want, c.want, c.want})) << c.name;
  }
}

TEST(GxPolygons, LightingStopsAtFullIntensity) {
  auto e = gx::new_engine();
  GxCommands list;
  // Four white lights, full diffuse and ambient, and red emission add up to far more than 31 per
  // channel. Each channel is expected to stop at 31.
  for (std::uint32_t i = 0; i < 4; ++i) list.light_vector(i, 0, 0, -1).light_color(i, rgb15(31, 31, 31));
  list.dif_amb(rgb15(31, 31, 31), rgb15(31, 31, 31), false).spe_emi(0, rgb15(31, 0, 0), false);
  // Attribute 0xF enables lights 0 to 3. The normal's z is 1 - 1/512.
  list.polygon_attr(0xF).normal(0, 0, 0.998046875);
  list.send_packed(e);
  EXPECT_EQ(e.vertex_color, (gx::Rgb{31, 31, 31}));
}

TEST(GxPolygons, LightDirectionIsFixedWhenSet) {
  auto e = gx::new_engine();
  GxCommands list;
  list.mtx_mode(2).mult3x3(gx::Mat4{{{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}}});  // rotate x into y
  // The rotation on the vector matrix turns (0.5, 0, 0) into (0, 0.5, 0) when LIGHT_VECTOR runs.
  // The IDENTITY that follows does not change the stored direction.
  list.light_vector(2, 0.5, 0, 0).identity();
  list.send_packed(e);
  EXPECT_EQ(e.lights[2].direction, (gx::Vec3{0, 0.5, 0}));
  // The normal goes through the vector matrix of its own time: here the identity.
  GxCommands().light_color(2, rgb15(31, 31, 31)).dif_amb(rgb15(31, 31, 31), 0, false).polygon_attr(4).normal(0, -0.5, 0).send_packed(e);
  // Attribute 4 enables light 2. Light y 0.5 against normal y -0.5 gives a diffuse factor of 0.25,
  // so 0.25 × 31 = 7.75 in each channel.
  EXPECT_EQ(e.vertex_color.r, 0.25 * 31);  // diffuse 0.25; no specular colour, no ambient
  EXPECT_EQ(e.vertex_color.r, e.vertex_color.b);
}

TEST(GxPolygons, TextureCoordinateSources) {
  gx::Mat4 tex{{{2, 0, 0, 0}, {0, 4, 0, 0}, {0, 0, 8, 0}, {32, 64, 0, 1}}};
  struct Case {
    const char* name;
    std::uint32_t source;
    double s, t;  // of the vertex
    double engine_s, engine_t;
  } cases[] = {
      {"as given", 0, 3, -1.5, 3, -1.5},
      // (3, -1.5, 1/16, 1/16) × T: 3·2 + 32/16, -1.5·4 + 64/16
      {"texcoord", 1, 8, -2, 8, -2},
      // 3 + 32/16 + 0.5·2 (normal x), -1.5 + 64/16 + (-0.25)·4 (normal y)
      {"normal", 2, 6, 1.5, 6, 1.5},
      // 3 + 0.5·2 + 32, -1.5 + 0.25·4 + 64 (vertex (0.5, 0.25, 1)); the engine's own stay as given
      {"vertex", 3, 36, 63.5, 3, -1.5},
  };
  for (const auto& c : cases) {
    auto e = gx::new_engine();
    GxCommands list;
    // The source goes into bits 30-31 of TEXIMAGE_PARAM. Matrix mode 3 loads the texture matrix,
    // which carries a translation row of (32, 64).
    list.mtx_mode(3).load4x4(tex).teximage_param(c.source << 30);
    list.texcoord(3, -1.5).normal(0.5, -0.25, 0).vtx16(0.5, 0.25, 1);
    list.send_packed(e);
    ASSERT_EQ(e.open_primitive.size(), 1u);
    EXPECT_EQ(e.open_primitive[0].s, c.s) << c.name;
    EXPECT_EQ(e.open_primitive[0].t, c.t) << c.name;
    // The engine's own s and t are transformed only in the texcoord and normal cases. In the
    // vertex case only the vertex's copy changes.
    EXPECT_EQ(e.tex_s, c.engine_s) << c.name;
    EXPECT_EQ(e.tex_t, c.engine_t) << c.name;
  }
}

TEST(GxPolygons, SourceIsTestedWhenTheCommandRuns) {
  gx::Mat4 tex = gx::kIdentity;
  tex[0][0] = 4;
  auto e = gx::new_engine();
  // The source is 1 when TEXCOORD runs, so s becomes 1 × 4. Setting it back to 0 before the vertex
  // does not undo that.
  GxCommands().mtx_mode(3).load4x4(tex).teximage_param(1u << 30).texcoord(1, 1).teximage_param(0).vtx16(0, 0, 0).send_packed(e);
  EXPECT_EQ(e.open_primitive[0].s, 4);  // transformed by TEXCOORD, kept afterwards
}

TEST(GxPolygons, SwapHandsTheFrameOver) {
  auto e = gx::new_engine();
  GxCommands list;
  list.viewport(1, 2, 250, 190).begin(0);
  for (int k = 1; k <= 4; ++k) numbered(list, k);
  // The viewport set before the swap goes with the frame. The one set after it belongs to the next
  // frame.
  list.swap(2).viewport(0, 0, 255, 191);
  list.send_packed(e);
  EXPECT_EQ(e.swap_count, 1u);
  EXPECT_EQ(frame_numbers(e.frame.polygons), (std::vector<std::vector<int>>{{1, 2, 3}}));
  EXPECT_EQ(e.frame.viewport, (gx::Viewport{1, 2, 250, 190}));
  EXPECT_EQ(e.frame.swap_param, 2u);
  EXPECT_TRUE(e.building.empty());
  EXPECT_EQ(e.open_primitive.size(), 1u);  // vertex 4 waits for the next frame

  GxCommands next;
  numbered(numbered(next, 5), 6).swap(0);
  next.send_packed(e);
  EXPECT_EQ(frame_numbers(e.frame.polygons), (std::vector<std::vector<int>>{{4, 5, 6}}));
  // A swap with nothing built still hands over an empty frame and counts toward swap_count, which
  // reaches 3 here.
  GxCommands().swap(1).send_packed(e);
  EXPECT_TRUE(e.frame.polygons.empty());
  EXPECT_EQ(e.swap_count, 3u);
}

// Polygons past 2,048, or past 6,144 vertices as the hardware's vertex memory counts them, are
// dropped until the next swap.
TEST(GxPolygons, FrameLimits) {
  struct Case {
    const char* name;
    std::uint32_t type;
    int vertices;
    std::size_t kept;
    // A strip alternates its order, as in {3,2,4}. Polygon 2047 of a strip is {2049, 2048, 2050},
    // so 2049 comes first.
    int last_first_vertex;      // first vertex number of the last polygon kept
    std::size_t next_frame;     // polygons made by four vertices after the swap
  } cases[] = {
      {"triangles", 0, 3 * 2100, 2048, 3 * 2047 + 1, 1},  // both memories full at once
      {"quads", 1, 4 * 2000, 1536, 4 * 1535 + 1, 1},      // 6,144 vertices
      {"triangle strip", 2, 3000, 2048, 2049, 2},          // shared vertices: the polygon count stops it
      {"quad strip", 3, 2 + 2 * 3500, 2048, 2 * 2047 + 1, 1},
  };
  for (const auto& c : cases) {
    auto e = primitive(c.type, c.vertices);
    EXPECT_EQ(e.building.size(), c.kept) << c.name;
    EXPECT_LE(e.frame_vertex_count, gx::kMaxFrameVertices) << c.name;
    EXPECT_EQ(numbers(e.building.back())[0], c.last_first_vertex) << c.name;

    GxCommands next;
    // The swap ends the dropping. BEGIN_VTXS restarts the primitive, so no vertices are left over
    // from before.
    next.swap(0).begin(c.type);
    for (int k = 1; k <= 4; ++k) numbered(next, k);
    next.send_packed(e);
    // The frame handed over holds only the kept polygons. None of the dropped ones appear in it.
    EXPECT_EQ(e.frame.polygons.size(), c.kept);
    EXPECT_EQ(e.building.size(), c.next_frame) << c.name;
  }
}

TEST(GxPolygons, MixedPrimitivesShareTheVertexLimit) {
  // 1,535 quads give 6,140 vertices, and the polygon count stays far below 2,048. Only the vertex
  // limit is tested here.
  auto e = primitive(1, 4 * 1535);  // 6,140 vertices
  GxCommands triangle;
  triangle.begin(0);
  for (int k = 1; k <= 3; ++k) numbered(triangle, k);
  triangle.send_packed(e);  // 6,143: fits
  EXPECT_EQ(e.building.size(), 1536u);
  triangle.send_packed(e);  // would need 6,146
  EXPECT_EQ(e.building.size(), 1536u);
  // The rejected triangle adds nothing: the count stays at 6,143, not 6,146.
  EXPECT_EQ(e.frame_vertex_count, 6143u);
}

}  // namespace

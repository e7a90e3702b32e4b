// Unpacking a structured file piece by piece: the payload of the whole-stream unpack, or nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/os/fs.hpp"
#include "base/os/work_pool.hpp"
#include "support/payload_bytes.hpp"
#include "vellix_core/artifacts/vxb.hpp"
#include "vellix_core/artifacts/vxb_reuse.hpp"

namespace {

namespace vxb = vellix::vxb;
namespace os = vellix::os;
using vxb::ArtifactKind;

class StructuredPieces : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so tests can rely on dir_ being set.
  void SetUp() override {
    auto d = os::make_temp_dir("vxb-structured-pieces-");
    ASSERT_TRUE(d.ok());
    dir_ = d.value();
  }
  // The result is dropped on purpose: a failed cleanup does not fail the test.
  void TearDown() override { (void)os::remove_tree(dir_); }
  std::string dir_;
};

TEST_F(StructuredPieces, UnpackIsTheWholeStreamsPayloadOrNothing) {
  if (os::pool_size(0, 2) < 2) GTEST_SKIP() << "one processor: the payload is never cut in pieces";
  constexpr std::size_t kPiece = 4u << 20;
  const std::string payload = vellix::testing::compressible_text(5 * kPiece + 1234);
  const std::string file_path = dir_ + "/doc.vx";
  vxb::PieceDigests digests;
  ASSERT_TRUE(vxb::write_cbor_artifact_file_streamed_reusing(
                  file_path, ArtifactKind::DocTree, 3, [&](const os::ByteSink& sink) { return sink(payload); }, {},
                  nullptr, &digests, vxb::PieceCut::ByContent)
                  .ok());
  // Cuts by content depend on the bytes, so only a minimum is asserted. The lines below index
  // pieces 0 and 1, which must exist before the table is built.
  ASSERT_GE(digests.pieces.size(), 3u);
  auto read = os::read_file(file_path, 1 << 26);
  ASSERT_TRUE(read.ok());
  const std::string file = read.value();
  auto whole = vxb::unpack_structured_view(file, ArtifactKind::DocTree, 3);
  ASSERT_TRUE(whole.ok());
  // The whole-stream unpack is the reference: once it gives the payload, a failing case below
  // points at the unpacking in pieces.
  ASSERT_EQ(whole->bytes, payload);

  struct Case {
    const char* name;
    std::function<void(std::string& file, vxb::PieceDigests& pieces)> change;
    ArtifactKind kind = ArtifactKind::DocTree;
    bool unpacks;
  };
  // stored_begin counts from the start of the compressed stream, so the header length turns it
  // into a file offset; 100 more lands inside the second piece.
  const std::size_t middle = vxb::kHeaderLen + digests.pieces[1].stored_begin + 100;
  const std::vector<Case> cases = {
      {"as written", [](std::string&, vxb::PieceDigests&) {}, ArtifactKind::DocTree, true},
      // Two pieces read as one are still a run of whole blocks that ends on the join.
      {"two pieces taken as one",
       [](std::string&, vxb::PieceDigests& p) {
         // The digest remains that of the first piece alone and the payload is still expected, so
         // a merged entry needs only the right range and decoded length. The erase comes last
         // because both lines before it read piece 1.
         p.pieces[0].stored_end = p.pieces[1].stored_end;
         p.pieces[0].decoded += p.pieces[1].decoded;
         p.pieces.erase(p.pieces.begin() + 1);
       },
       ArtifactKind::DocTree, true},
      {"another file's digests", [](std::string&, vxb::PieceDigests& p) { p.checksum[0] ^= 1; }, ArtifactKind::DocTree,
       false},
      {"a stored byte damaged", [middle](std::string& f, vxb::PieceDigests&) { f[middle] ^= 0x20; },
       ArtifactKind::DocTree, false},
      {"a cut moved into a piece",
       [](std::string&, vxb::PieceDigests& p) {
         // Both sides move by 3, so the ranges still join without a gap and only the position of
         // the cut is wrong.
         p.pieces[0].stored_end -= 3;
         p.pieces[1].stored_begin -= 3;
       },
       ArtifactKind::DocTree, false},
      {"a gap between pieces", [](std::string&, vxb::PieceDigests& p) { p.pieces[1].stored_begin += 1; },
       ArtifactKind::DocTree, false},
      {"decoded lengths shifted",
       [](std::string&, vxb::PieceDigests& p) {
         // The sum of the decoded lengths is unchanged, so a check of the total alone would miss
         // this; each piece has to be held to its own length.
         p.pieces[0].decoded += 1;
         p.pieces[1].decoded -= 1;
       },
       ArtifactKind::DocTree, false},
      {"the last piece missing", [](std::string&, vxb::PieceDigests& p) { p.pieces.pop_back(); }, ArtifactKind::DocTree,
       false},
      {"no pieces", [](std::string&, vxb::PieceDigests& p) { p.pieces.clear(); }, ArtifactKind::DocTree, false},
      {"another kind expected", [](std::string&, vxb::PieceDigests&) {}, ArtifactKind::Graph, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string changed = file;
    vxb::PieceDigests pieces = digests;
    // Each case edits fresh copies, so changes never add up from one row to the next.
    c.change(changed, pieces);
    const std::optional<vxb::Payload> got = vxb::unpack_structured_view_in_pieces(changed, c.kind, 3, pieces);
    ASSERT_EQ(got.has_value(), c.unpacks);
    if (got) {
      EXPECT_EQ(got->bytes, payload);
    }
  }
  // A file stored uncompressed has no pieces to inflate.
  auto plain = vxb::encode_container(ArtifactKind::DocTree, 3, 0, payload.substr(0, 1000));
  ASSERT_TRUE(plain.ok());
  vxb::PieceDigests one;
  // One piece covering stored bytes 0 to 1000 and decoding to 1000, which matches the uncompressed
  // payload exactly.
  one.pieces.push_back({0, 1000, 1000, {}});
  // The last 32 bytes of the file are its checksum. Copying them makes the digests belong to this
  // file, so the refusal cannot come from a checksum mismatch.
  std::copy_n(reinterpret_cast<const unsigned char*>(plain.value().data()) + plain.value().size() - 32, 32,
              one.checksum.begin());
  EXPECT_FALSE(vxb::unpack_structured_view_in_pieces(plain.value(), ArtifactKind::DocTree, 3, one).has_value());
}

}  // namespace

// The IP segments tab: the form's validation, and the segments and their
// stored scan targets kept in step.

#include <gtest/gtest.h>

#include "pc_setting_test_env.h"
#include "support/log_capture.h"
#include "support/segment_cases.h"

using namespace quelt;
using namespace quelt::test;
using namespace std::chrono_literals;

namespace {

// Drives the IP segments tab from the sheet to the database: the helpers open a sheet, fill its
// fields and await the save. The tests then compare two records that should agree, the place's
// segment list in the service and the scan target rows stored per place and segment text. The fake
// screen's alerts, open sheets and loading steps tell whether a save was refused early, failed
// midway or succeeded. Later tests repeat the operations with a temporary place, without a place,
// and with a database that rejects a row.
class SegmentTest : public SettingTest {
 protected:
  void SetUp() override {
    SettingTest::SetUp();
    startController();
    place = service().currentPlace().value();
  }
  // The sheet's save, as the operator fills it.
  void add(const std::string& segment, const std::string& desc = "") {
    controller->segments.openAddSegmentSheet();
    type(controller->segments.segmentField, segment);
    controller->segments.segmentDescController.setText(desc);
    run(controller->segments.doAddSegment());
  }
  void edit(const std::string& from, const std::string& to, const std::string& desc = "") {
    // The sheet gets nothing but the old text, so that text alone identifies the segment to
    // change.
    Segment s;
    s.segment = from;
    controller->segments.openEditSegmentSheet(s);
    type(controller->segments.segmentField, to);
    controller->segments.segmentDescController.setText(desc);
    run(controller->segments.doEditSegment());
  }
  std::vector<std::string> texts(const std::vector<Segment>& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s.segment.value_or("") + "|" + s.desc.value_or(""));
    return out;
  }
  // Gives row ids, because a count alone could not tell targets that were kept from targets
  // written anew.
  std::vector<std::int64_t> targetIds(const std::string& placeId) {
    std::vector<std::int64_t> out;
    for (const auto& t : blockOn(db().ipDao->getScanIpList({}, placeId))) out.push_back(t.id.value_or(0));
    return out;
  }
  Place place;
};

}  // namespace

TEST_F(SegmentTest, TheSegmentFieldTakesTheFourFormsAndRequiredComesFirst) {
  auto& field = controller->segments.segmentField;
  for (const auto& c : segmentSyntaxCases()) {
    type(field, c.text);
    // An empty field fails the syntax as well, so this order matters: the required message must
    // win.
    const std::string expected = c.text[0] == '\0' ? "该字段为必填项" : c.valid ? "" : "网段不合法请检查格式";
    EXPECT_EQ(field.message().value_or(""), expected) << '"' << c.text << '"';
  }
  // An invalid form stores nothing and keeps the sheet open.
  add("10.10.9-1.5");
  EXPECT_TRUE(service().segmentList().empty());
  EXPECT_TRUE(screen->anySheetOpen(SettingSheet::segment));
  // The refusal comes before the loading indicator is shown.
  EXPECT_TRUE(screen->loading.empty());
}

TEST_F(SegmentTest, AddEditEnableAndDeleteKeepTheStoredTargetsInStep) {
  add(" 10.10.1.0-9 ", "  rack A ");  // the syntax check sees the blanks
  EXPECT_TRUE(service().segmentList().empty());
  add("10.10.1.0-9", "  rack A ");
  // The description is trimmed on saving, while the segment text is not: the same segment typed
  // with blanks was refused just above.
  EXPECT_EQ(texts(service().segmentList()), (std::vector<std::string>{"10.10.1.0-9|rack A"}));
  EXPECT_EQ(service().segmentList().front().enable, true);
  // Both ends count, so 0-9 gives ten targets.
  EXPECT_EQ(stored(*place.id, "10.10.1.0-9"), 10);
  // The list holds the steps of one save, so the refused attempt before it added none.
  EXPECT_EQ(screen->loading, (std::vector<std::string>{"show", "success 0", "dismiss 2000"}));
  EXPECT_FALSE(screen->anySheetOpen(SettingSheet::segment));

  // A new description alone leaves the targets as they were stored.
  const auto before = targetIds(*place.id);
  edit("10.10.1.0-9", "10.10.1.0-9", "rack B");
  EXPECT_EQ(texts(service().segmentList()), (std::vector<std::string>{"10.10.1.0-9|rack B"}));
  EXPECT_EQ(targetIds(*place.id), before);

  // A new text replaces them.
  edit("10.10.1.0-9", "10.10.2-3.1", "rack B");
  EXPECT_EQ(stored(*place.id, "10.10.1.0-9"), 0);
  EXPECT_EQ(stored(*place.id, "10.10.2-3.1"), 2);

  // Switching a segment off keeps its targets.
  controller->segments.enableSegment("10.10.2-3.1", false);
  EXPECT_EQ(service().segmentList().front().enable, false);
  EXPECT_EQ(stored(*place.id, "10.10.2-3.1"), 2);

  // A cancelled delete removes nothing; a confirmed one both.
  screen->answers = {false};
  run(controller->segments.doDelSegment("10.10.2-3.1"));
  EXPECT_EQ(service().segmentList().size(), 1u);
  run(controller->segments.doDelSegment("10.10.2-3.1"));
  EXPECT_TRUE(service().segmentList().empty());
  EXPECT_EQ(storedAll(*place.id), 0u);
  EXPECT_EQ(screen->confirms.back(), (std::pair<std::string, std::string>{"确认删除", "确认删除网段吗"}));
}

TEST_F(SegmentTest, ARepeatedTextIsStoredTwiceAndTheFirstIsActedOn) {
  add("10.10.1.1-2", "first");
  add("10.10.1.1-2", "second");
  EXPECT_EQ(texts(service().segmentList()),
            (std::vector<std::string>{"10.10.1.1-2|first", "10.10.1.1-2|second"}));
  // Two addresses for each of two segments make four rows; equal targets are not merged.
  EXPECT_EQ(stored(*place.id, "10.10.1.1-2"), 4);
  controller->segments.enableSegment("10.10.1.1-2", false);
  EXPECT_EQ(service().segmentList()[0].enable, false);
  EXPECT_EQ(service().segmentList()[1].enable, true);
  run(controller->segments.doDelSegment("10.10.1.1-2"));
  EXPECT_EQ(texts(service().segmentList()), (std::vector<std::string>{"10.10.1.1-2|second"}));
  EXPECT_EQ(stored(*place.id, "10.10.1.1-2"), 0);  // both rows' targets share the text
}

TEST_F(SegmentTest, BackwardRangesOfTheOtherFormsAreKeptWithoutTargets) {
  // The range 9 to 1 passes the field's check but covers no address, so the segment is saved, no
  // target is written and the save still counts as a success.
  add("10.10.1.9-1");
  EXPECT_EQ(texts(service().segmentList()), (std::vector<std::string>{"10.10.1.9-1|"}));
  EXPECT_EQ(storedAll(*place.id), 0u);
  EXPECT_TRUE(screen->succeeded());
  EXPECT_TRUE(screen->alerts.empty());
}

TEST_F(SegmentTest, AFailedTargetWriteLeavesTheOldSetAndSaysSo) {
  add("10.10.1.0-255");
  ASSERT_EQ(stored(*place.id, "10.10.1.0-255"), 256);
  // The database refuses one row in the middle of the next segment.
  sql("CREATE TRIGGER refuse_one BEFORE INSERT ON tb_ip_parse WHEN NEW.ip = '10.10.2.200' "
      "BEGIN SELECT RAISE(ABORT, 'injected'); END");
  // Capturing starts before the save that fails, so that its log line is caught.
  LogCapture log;
  // The first add left a success entry, which would make the later succeeded() check true.
  screen->loading.clear();
  add("10.10.2.0-255");
  // Addresses .0 to .199 come before the refused one. None of them remains, so the targets of a
  // segment are stored all together or not at all.
  EXPECT_EQ(stored(*place.id, "10.10.2.0-255"), 0);  // not the first 200 either
  // The segment itself is kept even though its targets could not be written.
  EXPECT_EQ(texts(service().segmentList()), (std::vector<std::string>{"10.10.1.0-255|", "10.10.2.0-255|"}));
  EXPECT_FALSE(screen->succeeded());
  EXPECT_EQ(screen->alerts.back(), (std::pair<std::string, std::string>{"注意", "保存失败"}));
  EXPECT_TRUE(log.contains("doAddSegment 写入IP缓存失败(不影响网段配置): "));

  // An edit whose new targets fail keeps every old target.
  screen->loading.clear();
  edit("10.10.1.0-255", "10.10.2.190-210");
  EXPECT_EQ(stored(*place.id, "10.10.1.0-255"), 256);
  EXPECT_EQ(stored(*place.id, "10.10.2.190-210"), 0);
  EXPECT_FALSE(screen->succeeded());
  // One alert per failed save: the first add raised none.
  EXPECT_EQ(screen->alerts.size(), 2u);
}

TEST_F(SegmentTest, WithoutAnyPlaceNothingIsStored) {
  // This was the only place, so no other can become current.
  blockOn(service().doDelPlace(place));
  ASSERT_FALSE(service().currentPlace());
  add("10.10.1.1");
  EXPECT_EQ(screen->alerts, (std::vector<std::pair<std::string, std::string>>{{"注意", "请先选择一个场地"}}));
  EXPECT_TRUE(screen->loading.empty());
  EXPECT_EQ(controller->segments.placeLineText(), "请输入新扫描网段 (场地: -)");
}

TEST_F(SegmentTest, ATemporaryPlaceIsTheOneActedOn) {
  const Place b = addPlace("B");
  run(controller->switchTmpPlace(*b.id));
  EXPECT_EQ(controller->segments.placeLineText(), "请输入新扫描网段 (场地: B)");
  add("10.10.7.1-3", "b");
  // segmentList() gives the current place's segments and stays empty, while shownSegments()
  // follows the temporary place.
  EXPECT_TRUE(service().segmentList().empty());
  EXPECT_EQ(texts(controller->segments.shownSegments()), (std::vector<std::string>{"10.10.7.1-3|b"}));
  EXPECT_EQ(stored(*b.id, "10.10.7.1-3"), 3);
  // The edit shrinks the range from three addresses to one and replaces the targets of B.
  edit("10.10.7.1-3", "10.10.7.4", "b2");
  controller->segments.enableSegment("10.10.7.4", false);
  EXPECT_EQ(controller->segments.shownSegments().front().enable, false);
  EXPECT_EQ(stored(*b.id, "10.10.7.4"), 1);
  run(controller->segments.doDelSegment("10.10.7.4"));
  EXPECT_TRUE(controller->segments.shownSegments().empty());
  EXPECT_EQ(storedAll(*b.id), 0u);
}

TEST_F(SegmentTest, TheFieldsClearHalfASecondAfterTheSheetCloses) {
  auto& s = controller->segments;
  Segment seg;
  seg.segment = "10.10.1.1";
  seg.desc = "d";
  s.openEditSegmentSheet(seg);
  EXPECT_TRUE(screen->sheets.back().editMode);
  EXPECT_EQ(s.placeLineText(), "编辑扫描网段 (场地: Default Farm)");
  s.resetScanIpSheetPage();
  EXPECT_FALSE(screen->anySheetOpen(SettingSheet::segment));
  EXPECT_EQ(s.segmentController.text(), "10.10.1.1");  // not yet
  // The clearing runs from a timer on the main loop, so the test must turn the loop and not just
  // sleep.
  ASSERT_TRUE(waitUntil([&] { return s.segmentController.text().empty(); }));
  EXPECT_TRUE(s.segmentDescController.text().empty());
  EXPECT_FALSE(s.editingSegmentOriginal);

  // Reopened before the half second is out, the sheet keeps what it shows.
  s.openEditSegmentSheet(seg);
  s.resetScanIpSheetPage();
  s.openEditSegmentSheet(seg);
  // 700 ms is longer than the half second, so a clearing still pending from the close would have
  // emptied the fields by now.
  turn(700ms);
  EXPECT_EQ(s.segmentController.text(), "10.10.1.1");
  EXPECT_EQ(s.editingSegmentOriginal, "10.10.1.1");
  s.resetScanIpSheetPage();
  // Opening the add sheet empties the fields at once and forgets the edited segment, without
  // waiting for the timer of the close just before.
  s.openAddSegmentSheet();
  EXPECT_TRUE(s.segmentController.text().empty());
  EXPECT_FALSE(s.editingSegmentOriginal);
}

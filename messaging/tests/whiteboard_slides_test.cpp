// Whiteboard, slides, video lessons and the documents of JPEG pages: what the
// model records and what the host is told to open, show and close.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TMessageM2M_SYNC_JPEG.h"
#include "TMessageM2M_VIDEOLEARNING_JPEG.h"
#include "engine_feature_fixture.h"

namespace {

// The numbers are the message types handed to receive(), next to the encoded body.
constexpr int kWhiteboard = 5;
constexpr int kSyncPpt = 47;
constexpr int kAdvSyncPpt = 49;
constexpr int kVideoLearning = 91;
constexpr int kSyncJpeg = 97;
constexpr int kLessonJpeg = 98;

// Encodes a body as if participant 3 had sent it. In these tests op 1 opens the document, 2 turns
// the page and 0 closes it.
std::string syncJpeg(int op, const std::string& file, int page, int useWebStore = 0)
{
    TMessageM2M_SYNC_JPEG m;
    m.SrcId = 3;
    m.Op = op;
    m.Filename = file;
    m.Page = page;
    m.UseWebStore = useWebStore;
    return m.Encode();
}

// SrcId$DstId$Op$Filename$Page$Quiz$AnsTotal$AnsType$AnsCorrect$UseWebStore=
std::string lessonJpeg(int op, const std::string& file, int page, int quiz, int ansTotal, int ansType,
                       int ansCorrect, int useWebStore = 0)
{
    TMessageM2M_VIDEOLEARNING_JPEG m;
    m.SrcId = 3;
    m.Op = op;
    m.Filename = file;
    m.Page = page;
    m.Quiz = quiz;
    m.AnsTotal = ansTotal;
    m.AnsType = ansType;
    m.AnsCorrect = ansCorrect;
    m.UseWebStore = useWebStore;
    return m.Encode();
}

using SlidesFixture = FeatureFixture;

TEST_F(SlidesFixture, WhiteboardAndSlidesAreRecorded)
{
    receive(kWhiteboard, "3$1");
    EXPECT_TRUE(model().legacy.whiteboardOn);
    receive(kWhiteboard, "3$0");
    EXPECT_FALSE(model().legacy.whiteboardOn);
    // Sent while the whiteboard is off, so the change to on comes from this message: a negative
    // value counts as on, too.
    receive(kWhiteboard, "3$-7");
    EXPECT_TRUE(model().legacy.whiteboardOn);

    // The four numbers after the sender differ from one another, so two swapped fields would show
    // up.
    receive(kSyncPpt, "3$5$2$1$0$deck.pdf$StreamName=s?StreamSlide=9");
    const auto slides = model().legacy.slideSync;
    EXPECT_EQ(slides.page, 5);
    EXPECT_EQ(slides.pclick, 2);
    EXPECT_EQ(slides.navigate, 1);
    EXPECT_EQ(slides.login, 0);
    EXPECT_EQ(slides.filename, "deck.pdf");

    // The third field is a list of key=value pairs separated by question marks; the second says
    // whether the slides are shown.
    receive(kAdvSyncPpt, "3$1$curpage=4?filename=deck.pdf");
    auto adv = model().legacy.advSlideSync;
    EXPECT_TRUE(adv.shown);
    EXPECT_EQ(adv.filename, "deck.pdf");
    EXPECT_EQ(adv.curpage, 4);
    // Hiding with an empty list must not leave the earlier deck.pdf and page 4 behind.
    receive(kAdvSyncPpt, "3$0$");
    adv = model().legacy.advSlideSync;
    EXPECT_FALSE(adv.shown);
    EXPECT_EQ(adv.filename, "");
    EXPECT_EQ(adv.curpage, 1);  // the field's default

    // These messages change the model only: the host gets no event and nothing is logged at level
    // 5.
    EXPECT_TRUE(sink.events.empty());
    EXPECT_TRUE(logsAt(5).empty());
}

// The directory goes first, up to the last slash or backslash, then the last extension is
// replaced. In this order the dot of "a.b/c" is not taken for an extension, while ".hidden" has
// nothing before its dot and leaves just ".zip".
TEST_F(SlidesFixture, DocumentNameIsTheBaseNameAsZip)
{
    const std::pair<std::string, std::string> rows[] = {
        {"C:\\decks\\intro.final.pdf", "intro.final.zip"},
        {"docs/lesson", "lesson.zip"},
        {"a.b/c", "c.zip"},
        {"", ".zip"},
        {"mixed\\dir/name.ppt", "name.zip"},
        {".hidden", ".zip"},
    };
    for (const auto& [file, name] : rows) {
        SCOPED_TRACE(file);
        sink.events.clear();
        receive(kSyncJpeg, syncJpeg(1, file, 2));
        // An open raises a sync event and a document event; the count is asserted because the next
        // line indexes the list.
        ASSERT_EQ(sink.events.size(), 2U);
        EXPECT_EQ(sink.events[0], "sync 1 " + name + " 2");
        EXPECT_EQ(model().jpegSync.zipFile, name);
    }
}

// The rows are one continuous story on the same engine: each starts from the state the previous
// row left, so their order can't be changed.
TEST_F(SlidesFixture, JpegPresentationFollowsItsDocumentFlag)
{
    struct Row {
        const char* what;
        std::string body;
        // The exact list the host must get; an empty one means that the message may raise nothing.
        std::vector<std::string> events;
        bool open;
        std::string zip;
        int page;
        bool webStore;
    };
    // In a document event the first number is 0 for this presentation, the second is 1 only when
    // the document was closed before. A page turn sends an empty name and leaves the stored one
    // alone. A close reports page 0 and no name, yet the model keeps other.zip and page 8.
    const Row rows[] = {
        {"page while closed: stored only", syncJpeg(2, "", 3), {}, false, "", 3, false},
        {"first open", syncJpeg(1, "C:\\decks\\intro.final.pdf", 5, 1),
         {"sync 1 intro.final.zip 5", "document 0 1 intro.final.zip"}, true, "intro.final.zip", 5, true},
        {"second open", syncJpeg(1, "other.pdf", 1), {"sync 1 other.zip 1", "document 0 0 other.zip"}, true,
         "other.zip", 1, false},
        {"page while open", syncJpeg(2, "ignored.pdf", 8), {"sync 2  8"}, true, "other.zip", 8, false},
        {"close keeps name and page", syncJpeg(0, "x.pdf", 4), {"sync 0  0", "document 0 0 "}, false, "other.zip", 8,
         false},
        {"unknown op changes nothing", syncJpeg(3, "y.pdf", 2), {}, false, "other.zip", 8, false},
        {"open after close is a first open", syncJpeg(1, "z.pdf", 2), {"sync 1 z.zip 2", "document 0 1 z.zip"},
         true, "z.zip", 2, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        sink.events.clear();
        receive(kSyncJpeg, row.body);
        EXPECT_EQ(sink.events, row.events);
        const auto state = model().jpegSync;
        EXPECT_EQ(state.open, row.open);
        EXPECT_EQ(state.zipFile, row.zip);
        EXPECT_EQ(state.page, row.page);
        EXPECT_EQ(state.useWebStore, row.webStore);
    }
    // One line for the whole table: a page that arrives while the document is closed is dropped
    // for the host without a complaint at this level.
    EXPECT_EQ(logsAt(5), std::vector<std::string>{"TCoreEngine::ReceivedSyncJPEG => Op not recognized: 3"});
}

// As with the presentation, the rows build on each other. The difference is that an accepted
// lesson message is recorded even while the document is closed; the flag holds back only the
// host's events.
TEST_F(SlidesFixture, JpegLessonFollowsItsDocumentFlag)
{
    struct Row {
        const char* what;
        std::string body;
        std::vector<std::string> events;
        bool recorded;  // the model holds this message afterwards
    };
    // A lesson event lists op, document, page, quiz, answer type, answer total and correct answer.
    // For the body with quiz 7, total 4, type 2 and answer 9, op 2 gives "7 2 4 0", withholding
    // the answer, and op 3 gives "7 2 4 9". Open, page and close send zeros there whatever the
    // body holds, and close sends page 0 as well.
    const Row rows[] = {
        {"open with no answer type", lessonJpeg(0, "l.pdf", 1, -1, -1, -1, -1), {}, false},
        {"close with no answer type", lessonJpeg(1, "", 0, -1, -1, -1, -1), {}, false},
        {"quiz while closed: recorded only", lessonJpeg(2, "", 3, 1, 4, 0, -1), {}, true},
        {"first open", lessonJpeg(0, "docs/lesson.pdf", 2, 0, 0, 1, 0, 1),
         {"lesson 0 lesson.zip 2 0 0 0 0", "document 1 1 lesson.zip"}, true},
        {"second open", lessonJpeg(0, "two.pdf", 1, 0, 0, 1, 0),
         {"lesson 0 two.zip 1 0 0 0 0", "document 1 0 two.zip"}, true},
        {"quiz", lessonJpeg(2, "", 3, 7, 4, 2, 9), {"lesson 2  3 7 2 4 0"}, true},
        {"quiz with its answer", lessonJpeg(3, "", 3, 7, 4, 2, 9), {"lesson 3  3 7 2 4 9"}, true},
        {"page", lessonJpeg(4, "", 6, 7, 4, 2, 9), {"lesson 4  6 0 0 0 0"}, true},
        {"unknown op", lessonJpeg(5, "", 6, 7, 4, 2, 9), {}, false},
        {"answer type 3", lessonJpeg(4, "", 6, 7, 4, 3, 9), {}, false},
        {"close", lessonJpeg(1, "gone.pdf", 9, 0, 0, 0, 0), {"lesson 1  0 0 0 0 0", "document 1 0 "}, true},
        {"page after close", lessonJpeg(4, "", 2, 0, 0, 0, 0), {}, true},
    };
    // Lives across the rows: it starts with the defaults, and a row that isn't recorded is
    // compared with what the last recorded one left, so a partial update would be caught.
    orv::Conference::VideoLearningState expected;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        sink.events.clear();
        receive(kLessonJpeg, row.body);
        EXPECT_EQ(sink.events, row.events);
        if (row.recorded) {
            // Decodes the row's own body, so the expected values needn't be written out a second
            // time.
            const TMessageM2M_VIDEOLEARNING_JPEG m(row.body);
            // The values are positional and must stay in the order VideoLearningState takes them.
            // The leading 1 is the kind of a JPEG lesson.
            expected = {1,          m.Op(),       m.Filename(), m.Page(),      m.Quiz(), m.UseWebStore() != 0,
                        m.AnsTotal(), m.AnsType(), m.AnsCorrect()};
        }
        const auto lesson = model().legacy.videoLearning;
        EXPECT_EQ(lesson.kind, expected.kind);
        EXPECT_EQ(lesson.op, expected.op);
        EXPECT_EQ(lesson.filename, expected.filename);  // as received, not the document name
        EXPECT_EQ(lesson.page, expected.page);
        EXPECT_EQ(lesson.quiz, expected.quiz);
        EXPECT_EQ(lesson.useWebStore, expected.useWebStore);
        EXPECT_EQ(lesson.ansTotal, expected.ansTotal);
        EXPECT_EQ(lesson.ansType, expected.ansType);
        EXPECT_EQ(lesson.ansCorrect, expected.ansCorrect);
    }
    // Only the rejected rows log at this level. The answer types 0, 1 and 2 pass; -1 and 3 are
    // refused, whether the op is open, close or page.
    EXPECT_EQ(logsAt(5), (std::vector<std::string>{
                             "TCoreEngine::ReceivedVideoLearningJPEG => AnsType not recognized: -1",
                             "TCoreEngine::ReceivedVideoLearningJPEG => AnsType not recognized: -1",
                             "TCoreEngine::ReceivedVideoLearningJPEG => Op not recognized: 5",
                             "TCoreEngine::ReceivedVideoLearningJPEG => AnsType not recognized: 3",
                         }));
}

// A refused message leaves its arrival line in the log but not the line that says it was
// processed, so the log alone tells the two outcomes apart.
TEST_F(SlidesFixture, RejectedLessonSkipsTheClosingLine)
{
    receive(kLessonJpeg, lessonJpeg(0, "l.pdf", 1, -1, -1, -1, -1));
    EXPECT_FALSE(sink.logged("Received message TMessageM2M_VIDEOLEARNING_JPEG processed properly", 1));
    EXPECT_TRUE(sink.logged("Received message from server => TMessageM2M_VIDEOLEARNING_JPEG: ", 1));
}

TEST_F(SlidesFixture, DocumentFlagsOutliveAConferenceReset)
{
    receive(kSyncJpeg, syncJpeg(1, "a.pdf", 1));
    receive(kLessonJpeg, lessonJpeg(0, "b.pdf", 1, 0, 0, 0, 0));
    // Clears the model but not the engine's own open flags. The opens that follow therefore count
    // as second opens, and their document events end in 0 where a first open has 1.
    engine.ResetConference();
    EXPECT_FALSE(model().jpegSync.open);
    EXPECT_EQ(model().legacy.videoLearning.kind, -1);
    sink.events.clear();
    receive(kSyncJpeg, syncJpeg(1, "a.pdf", 1));
    receive(kLessonJpeg, lessonJpeg(0, "b.pdf", 1, 0, 0, 0, 0));
    EXPECT_EQ(sink.events, (std::vector<std::string>{"sync 1 a.zip 1", "document 0 0 a.zip",
                                                     "lesson 0 b.zip 1 0 0 0 0", "document 1 0 b.zip"}));
}

TEST_F(SlidesFixture, LessonMessageReplacesAJpegLesson)
{
    // Fills the fields that the next message lacks (web store, answer total, type and correct
    // answer) with values other than their defaults, so that any left over would be seen.
    receive(kLessonJpeg, lessonJpeg(3, "q.pdf", 3, 7, 4, 2, 9, 1));
    // The fields are sender, destination, op, file, page and quiz. The kind becomes 0, and
    // whatever the message doesn't carry goes back to false or -1.
    receive(kVideoLearning, "3$-1$2$lesson.mp4$6$2");
    const auto lesson = model().legacy.videoLearning;
    EXPECT_EQ(lesson.kind, 0);
    EXPECT_EQ(lesson.op, 2);
    EXPECT_EQ(lesson.filename, "lesson.mp4");
    EXPECT_EQ(lesson.page, 6);
    EXPECT_EQ(lesson.quiz, 2);
    EXPECT_FALSE(lesson.useWebStore);
    EXPECT_EQ(lesson.ansTotal, -1);
    EXPECT_EQ(lesson.ansType, -1);
    EXPECT_EQ(lesson.ansCorrect, -1);
}

// The state must not depend on a host being attached. Once the sink is back, the same open reports
// "document 0 0", which shows that the flag was already set during the silent open.
TEST_F(SlidesFixture, WithoutASinkTheFlagsAndModelStillFollow)
{
    engine.FEvents = nullptr;
    receive(kSyncJpeg, syncJpeg(1, "a.pdf", 4));
    receive(kLessonJpeg, lessonJpeg(0, "b.pdf", 1, 0, 0, 0, 0));
    EXPECT_TRUE(engine.FJpegSyncOpen);
    EXPECT_TRUE(engine.FJpegLearningOpen);
    EXPECT_TRUE(model().jpegSync.open);
    engine.FEvents = &sink;
    receive(kSyncJpeg, syncJpeg(1, "a.pdf", 4));
    EXPECT_EQ(sink.events, (std::vector<std::string>{"sync 1 a.zip 4", "document 0 0 a.zip"}));
}

TEST_F(SlidesFixture, QuizAnswerIsSentFromTheOwnId)
{
    engine.SendVideoLearnJpegAnsMessage(3);
    // Type 92, then the own id 1, destination -1 and the answer 3.
    EXPECT_EQ(sent(), std::vector<std::string>{"92:1$-1$3"});
    EXPECT_TRUE(sink.logged("Sent => TMessageM2M_VIDEOLEARNING_ANS: ", 1));
    // The first answer's line has to go, or the prefix search below would find it.
    sink.logs.clear();
    // With the talk attached as -1 no answer may be logged as sent.
    attachTalk(-1);
    engine.SendVideoLearnJpegAnsMessage(3);
    EXPECT_FALSE(sink.loggedPrefix("Sent => ", 1));
}

// These types are only reported, with a line at level 2. Unlike a refused lesson they still count
// as processed, and the host hears nothing.
TEST_F(SlidesFixture, ELearningAndQuizAnswersAreNotManaged)
{
    struct Row {
        int type;
        std::string body;
        std::string name;
    };
    const Row rows[] = {
        {92, "4$1$2", "TMessageM2M_VIDEOLEARNING_ANS"},
        {13, "4", "TMessageM2M_ELEARN_REQ"},
        {14, "4$yes", "TMessageM2M_ELEARN_REPLY"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        sink.logs.clear();
        receive(row.type, row.body);
        EXPECT_EQ(logsAt(2), std::vector<std::string>{row.name + " message is not managed !!!"});
        EXPECT_TRUE(sink.logged("Received message " + row.name + " processed properly", 1));
    }
    EXPECT_TRUE(sink.events.empty());
}

}  // namespace

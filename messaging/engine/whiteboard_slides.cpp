// The shared teaching material: whiteboard, synchronised slides, video
// lessons and the two documents of JPEG pages (a presentation and a lesson
// with quizzes).  The model records each message under the conference lock;
// the JPEG documents also tell the host what to open, show and close, before
// the lock is taken.  The two document flags belong to the dispatch thread.
#include <string>
#include <string_view>

#include "TMessageM2M_ADV_SYNC_PPT.h"
#include "TMessageM2M_ELEARN_REPLY.h"
#include "TMessageM2M_ELEARN_REQ.h"
#include "TMessageM2M_SYNC_JPEG.h"
#include "TMessageM2M_SYNC_PPT_4.h"
#include "TMessageM2M_VIDEOLEARNING.h"
#include "TMessageM2M_VIDEOLEARNING_ANS.h"
#include "TMessageM2M_VIDEOLEARNING_JPEG.h"
#include "TMessageM2M_WHITEBOARD.h"
#include "core_engine.h"
#include "engine_frames.h"
#include "jvmp_utilities.h"

namespace {

using orv::engine::handle_logged;
using orv::engine::send_from;
using orv::engine::send_guarded;

// JPEG presentation operations ("Op" of a JPEG synchronisation message).
enum JpegSyncOp : int { JPEG_SYNC_CLOSE = 0, JPEG_SYNC_OPEN = 1, JPEG_SYNC_PAGE = 2 };
// JPEG lesson operations ("Op" of a JPEG video-learning message).
enum JpegLessonOp : int {
    // The values are those of the wire message and run opposite to the presentation's: here 0
    // opens and 1 closes, there 0 closes and 1 opens. The range check in ReceivedVideoLearningJPEG
    // needs OPEN to stay the lowest and PAGE the highest.
    JPEG_LESSON_OPEN = 0,
    JPEG_LESSON_CLOSE = 1,
    JPEG_LESSON_QUIZ = 2,
    JPEG_LESSON_QUIZ_ANSWERED = 3,
    JPEG_LESSON_PAGE = 4,
};
// Sources of OnJpegDocument.
constexpr int kPresentationSource = 0;
// Tells the host which of the two documents an OnJpegDocument call concerns. Each has its own open
// flag, so both can be open at once.
constexpr int kLessonSource = 1;

// The name under which the host keeps a JPEG document: the base name of
// `filename` without its last extension, and ".zip".
std::string jpeg_document_name(std::string_view filename)
{
    // Both kinds of slash count, whatever system the sender runs on. "C:\docs\intro.v2.pptx" gives
    // the base "intro.v2.pptx" and in the end "intro.v2.zip".
    const std::size_t slash = filename.find_last_of("/\\");
    std::string_view base = slash == std::string_view::npos ? filename : filename.substr(slash + 1);
    // Searched in the base name alone, so a dot in a directory does no harm: "a.b/lesson" becomes
    // "lesson.zip". An empty name, or one that ends in a slash, gives just ".zip".
    const std::size_t dot = base.rfind('.');
    if (dot != std::string_view::npos)
        base = base.substr(0, dot);
    // `base` is a view into the caller's text, so the result is built as a string of its own. That
    // lets callers pass a temporary.
    return std::string(base) + ".zip";
}

bool not_managed(const TCoreEngine& engine, const char* className, const char* handler)
{
    // The block returns no value, so the result is whatever handle_logged gives for such a block,
    // and the three handlers at the end of the file pass it on.
    return handle_logged(engine, className, handler,
                         [&] { engine.LogMsg(std::string(className) + " message is not managed !!!", 2); });
}

}  // namespace

void TCoreEngine::SendVideoLearnJpegAnsMessage(int answer)
{
    send_guarded(*this, "TCoreEngine::SendVideoLearnJpegAnsMessage", [&] {
        TMessageM2M_VIDEOLEARNING_ANS message;
        // Just the answer number is filled in, with no page or quiz to say what it belongs to, and
        // its range is not checked.
        message.Res = answer;
        send_from(*this, message, "TMessageM2M_VIDEOLEARNING_ANS");
    });
}

bool TCoreEngine::ReceivedWhiteboard(const TMessageM2M_WHITEBOARD& message)
{
    return handle_logged(*this, "TMessageM2M_WHITEBOARD", "TCoreEngine::ReceivedWhiteboard", [&] {
        // Any status other than 0 counts as on.
        const bool on = message.Status() != 0;
        std::lock_guard lock(FConferenceLock);
        FConference.legacy.whiteboardOn = on;
    });
}

bool TCoreEngine::ReceivedSyncPPT(const TMessageM2M_SYNC_PPT_4& message)
{
    return handle_logged(*this, "TMessageM2M_SYNC_PPT_4", "TCoreEngine::ReceivedSyncPPT", [&] {
        // The values are matched to the struct by position, so their order must follow its
        // declaration; swapping two of the same type would still compile.
        orv::Conference::SlideSyncState slides{message.Page(), message.Pclick(), message.Navigate(), message.Login(),
                                               message.Filename()};
        std::lock_guard lock(FConferenceLock);
        FConference.legacy.slideSync = std::move(slides);
    });
}

bool TCoreEngine::ReceivedAdvSyncPPT(const TMessageM2M_ADV_SYNC_PPT& message)
{
    return handle_logged(*this, "TMessageM2M_ADV_SYNC_PPT", "TCoreEngine::ReceivedAdvSyncPPT", [&] {
        orv::Conference::AdvSlideSyncState slides{message.Status() != 0, message.filename(), message.curpage()};
        std::lock_guard lock(FConferenceLock);
        FConference.legacy.advSlideSync = std::move(slides);
    });
}

bool TCoreEngine::ReceivedVideoLearning(const TMessageM2M_VIDEOLEARNING& message)
{
    return handle_logged(*this, "TMessageM2M_VIDEOLEARNING", "TCoreEngine::ReceivedVideoLearning", [&] {
        orv::Conference::VideoLearningState lesson;
        // Kind 0 marks a plain video lesson and 1 a JPEG lesson. Both are stored in the same
        // record, so the latest message of either kind replaces the other.
        lesson.kind = 0;
        lesson.op = message.Op();
        lesson.filename = message.Filename();
        lesson.page = message.Page();
        lesson.quiz = message.Quiz();
        std::lock_guard lock(FConferenceLock);
        FConference.legacy.videoLearning = std::move(lesson);
    });
}

bool TCoreEngine::ReceivedVideoLearningJPEG(const TMessageM2M_VIDEOLEARNING_JPEG& message)
{
    return handle_logged(*this, "TMessageM2M_VIDEOLEARNING_JPEG", "TCoreEngine::ReceivedVideoLearningJPEG", [&] {
        const int op = message.Op();
        // Both checks come before any change, so a refused message leaves the host, the open flag
        // and the model untouched.
        if (op < JPEG_LESSON_OPEN || op > JPEG_LESSON_PAGE) {
            LogMsg("TCoreEngine::ReceivedVideoLearningJPEG => Op not recognized: " + IntToStr(op), 5);
            return false;
        }
        const int ansType = message.AnsType();
        // Applies to every operation, even those without a quiz: a page message with an AnsType of
        // 3 is refused as well.
        if (ansType < 0 || ansType > 2) {
            LogMsg("TCoreEngine::ReceivedVideoLearningJPEG => AnsType not recognized: " + IntToStr(ansType), 5);
            return false;
        }
        const int page = message.Page();
        const int quiz = message.Quiz();
        const int ansTotal = message.AnsTotal();
        switch (op) {
        case JPEG_LESSON_OPEN: {
            const std::string name = jpeg_document_name(message.Filename());
            if (FEvents != nullptr) {
                FEvents->OnVideoLearningJpeg(op, name, page, 0, 0, 0, 0);
                // The second argument is true for a first opening and false when a lesson is
                // already open, so the flag may be set only after this call. A close passes false
                // too, but with an empty name.
                FEvents->OnJpegDocument(kLessonSource, !FJpegLearningOpen, name);
            }
            FJpegLearningOpen = true;
            break;
        }
        case JPEG_LESSON_CLOSE:
            // The flag is not tested first, so a close without an open lesson still reaches the
            // host.
            FJpegLearningOpen = false;
            if (FEvents != nullptr) {
                FEvents->OnVideoLearningJpeg(op, std::string(), 0, 0, 0, 0, 0);
                FEvents->OnJpegDocument(kLessonSource, false, std::string());
            }
            break;
        default:
            // Quiz, answered quiz and page all land here. Without an open lesson the host is not
            // told of them, yet the model below records the message all the same.
            if (FJpegLearningOpen && FEvents != nullptr) {
                // A page turn passes zeros for the quiz fields even if the message carries others.
                // For a quiz the host gets 0 as the correct answer; the real value goes to it once
                // the operation is JPEG_LESSON_QUIZ_ANSWERED.
                if (op == JPEG_LESSON_PAGE)
                    FEvents->OnVideoLearningJpeg(op, std::string(), page, 0, 0, 0, 0);
                else
                    FEvents->OnVideoLearningJpeg(op, std::string(), page, quiz, ansType, ansTotal,
                                                 op == JPEG_LESSON_QUIZ_ANSWERED ? message.AnsCorrect() : 0);
            }
            break;
        }
        // The record is replaced whole by each accepted message, so nothing carries over from the
        // opening one. It keeps the file name as received, not the ".zip" name given to the host,
        // and the correct answer whatever the operation.
        orv::Conference::VideoLearningState lesson{.kind = 1,
                                                   .op = op,
                                                   .filename = message.Filename(),
                                                   .page = page,
                                                   .quiz = quiz,
                                                   .useWebStore = message.UseWebStore() != 0,
                                                   .ansTotal = ansTotal,
                                                   .ansType = ansType,
                                                   .ansCorrect = message.AnsCorrect()};
        std::lock_guard lock(FConferenceLock);
        FConference.legacy.videoLearning = std::move(lesson);
        return true;
    });
}

bool TCoreEngine::ReceivedSyncJPEG(const TMessageM2M_SYNC_JPEG& message)
{
    return handle_logged(*this, "TMessageM2M_SYNC_JPEG", "TCoreEngine::ReceivedSyncJPEG", [&] {
        const int op = message.Op();
        const int page = message.Page();
        switch (op) {
        // The braces are needed: without them the later case labels would jump past the lock's
        // initialisation, which C++ forbids.
        case JPEG_SYNC_CLOSE: {
            FJpegSyncOpen = false;
            if (FEvents != nullptr) {
                FEvents->OnSyncJpeg(op, std::string(), 0);
                FEvents->OnJpegDocument(kPresentationSource, false, std::string());
            }
            std::lock_guard lock(FConferenceLock);
            // Only the open mark changes; name, page and web-store flag stay as the last messages
            // left them.
            FConference.jpegSync.open = false;
            return true;
        }
        case JPEG_SYNC_OPEN: {
            const std::string name = jpeg_document_name(message.Filename());
            if (FEvents != nullptr) {
                FEvents->OnSyncJpeg(op, name, page);
                // Follows the lesson's rule: true for a first opening, false for a repeated one,
                // which is why the flag is set afterwards.
                FEvents->OnJpegDocument(kPresentationSource, !FJpegSyncOpen, name);
            }
            FJpegSyncOpen = true;
            // Unlike the lesson, the presentation is stored under the host's ".zip" name, so the
            // model and the host's document agree.
            orv::Conference::JpegSyncState state{true, name, page, message.UseWebStore() != 0};
            std::lock_guard lock(FConferenceLock);
            FConference.jpegSync = std::move(state);
            return true;
        }
        case JPEG_SYNC_PAGE: {
            // A page for a presentation that is not open is kept from the host but still stored.
            // Page 5 before any opening leaves 5 in the model, until an opening with page 1
            // replaces it.
            if (FJpegSyncOpen && FEvents != nullptr)
                FEvents->OnSyncJpeg(op, std::string(), page);
            std::lock_guard lock(FConferenceLock);
            FConference.jpegSync.page = page;
            return true;
        }
        // With no range check up front, unknown operations end here, before the flag or the model
        // has been changed.
        default:
            LogMsg("TCoreEngine::ReceivedSyncJPEG => Op not recognized: " + IntToStr(op), 5);
            return false;
        }
    });
}

bool TCoreEngine::ReceivedVideoLearningAns(const TMessageM2M_VIDEOLEARNING_ANS&)
{
    // Answers from other participants are logged and not collected; the engine's part in them is
    // sending its own through SendVideoLearnJpegAnsMessage.
    return not_managed(*this, "TMessageM2M_VIDEOLEARNING_ANS", "TCoreEngine::ReceivedVideoLearningAns");
}

bool TCoreEngine::ReceivedELearnReq(const TMessageM2M_ELEARN_REQ&)
{
    return not_managed(*this, "TMessageM2M_ELEARN_REQ", "TCoreEngine::ReceivedELearnReq");
}

bool TCoreEngine::ReceivedELearnReply(const TMessageM2M_ELEARN_REPLY&)
{
    return not_managed(*this, "TMessageM2M_ELEARN_REPLY", "TCoreEngine::ReceivedELearnReply");
}

/*
 * Gives an FFmpeg muxer a file that appears under its final name only when complete. Open creates
 * a temporary file beside the destination, connects it to the muxer through writeAll and seekTo,
 * and writes the header. Finish writes the trailer, syncs, closes and renames; Abandon closes and
 * deletes the temporary. A destination that exists but is no regular file, such as a device, is
 * written in place instead. FFmpeg holds the address of m_fd, so the object must stay where it is
 * while the file is open.
 */
#include "SessionToolMuxerFile.h"

#include "ORV_Exception.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

constexpr int kBufferSize = 1 << 16;
constexpr const char* kWriteFailed = "Error writting file.";

[[noreturn]] void fail(const char* file, unsigned line, const std::string& text)
{
    throw exc_SessionTool(file, line, text.c_str());
}
#define MF_FAIL(text) fail(__FILE__, __LINE__, text)

std::string errorText(int code)
{
    char text[64] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// write may take only a part: of 65536 bytes perhaps 40000, and the loop then sends the other
// 25536. An interrupted call is repeated, and a result of 0 counts as a full disk, so that the
// loop ends.
int writeAll(void* opaque, uint8_t* data, int size)
{
    const int fd = *static_cast<int*>(opaque);
    const int total = size;
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return AVERROR(n < 0 ? errno : ENOSPC);
        data += n;
        size -= int(n);
    }
    return total;
}

int64_t seekTo(void* opaque, int64_t offset, int whence)
{
    const int fd = *static_cast<int*>(opaque);
    // FFmpeg asks for the file's size through the seek callback; this must not move the position.
    if (whence & AVSEEK_SIZE) {
        struct stat info{};
        return ::fstat(fd, &info) == 0 ? int64_t(info.st_size) : AVERROR(errno);
    }
    // AVSEEK_FORCE is FFmpeg's own flag, which lseek does not know, so it is removed.
    const off_t position = ::lseek(fd, off_t(offset), whence & ~AVSEEK_FORCE);
    return position < 0 ? AVERROR(errno) : int64_t(position);
}

// The permissions a newly created file gets: 0666 less the process's umask,
// read without changing it (changing it would race with other threads).
mode_t newFileMode()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0)
            return mode_t(0666 & ~std::strtoul(line.c_str() + 6, nullptr, 8));
    return 0644;
}

} // namespace

// Has no context to pass, so it closes the descriptor and deletes the temporary but leaves any I/O
// context to its owner.
CORV_MuxerFile::~CORV_MuxerFile() { Abandon(nullptr); }

void CORV_MuxerFile::Open(AVFormatContext* oc, const std::string& destination)
{
    // Formats with this flag do their own output; for them only the header is written below.
    if (!(oc->oformat->flags & AVFMT_NOFILE)) {
        m_target = destination;
        struct stat info{};
        bool inPlace = false;
        mode_t mode = newFileMode();
        if (::stat(destination.c_str(), &info) == 0) {
            // A rename would replace a device or pipe with a plain file, so these are opened
            // directly.
            inPlace = !S_ISREG(info.st_mode);
            // An existing file's permissions are carried over to the one that replaces it.
            mode = info.st_mode & 07777;
            // A link is followed: the file it names is the one replaced.
            char resolved[PATH_MAX];
            if (!inPlace && ::realpath(destination.c_str(), resolved))
                m_target = resolved;
        }
        if (inPlace) {
            m_fd = ::open(destination.c_str(), O_WRONLY | O_CLOEXEC);
        } else {
            const size_t slash = m_target.rfind('/');
            const std::string folder = slash == std::string::npos ? "" : m_target.substr(0, slash + 1);
            const std::string name = slash == std::string::npos ? m_target : m_target.substr(slash + 1);
            // The same folder means the same file system, which rename needs. "/out/call.mp3"
            // gives "/out/.call.mp3.XXXXXX", whose last six characters mkostemp fills in.
            std::string pattern = folder + "." + name + ".XXXXXX";
            m_fd = ::mkostemp(pattern.data(), O_CLOEXEC);
            if (m_fd >= 0) {
                m_temporary = pattern;
                // mkostemp creates the file for its owner only, so the wanted permissions are set
                // afterwards.
                if (::fchmod(m_fd, mode) != 0) {
                    // Saved first, because the close and unlink in Abandon may change errno.
                    const int error = errno;
                    Abandon(oc);
                    MF_FAIL("Could not open destination file : " + errorText(AVERROR(error)));
                }
            }
        }
        if (m_fd < 0)
            MF_FAIL("Could not open destination file : " + errorText(AVERROR(errno)));
        // A pipe cannot seek. Without the seek callback FFmpeg treats the output as a stream and
        // does not go back to patch the header.
        const bool seekable = ::lseek(m_fd, 0, SEEK_CUR) >= 0;
        auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
        oc->pb = buffer ? avio_alloc_context(buffer, kBufferSize, 1, &m_fd, nullptr, writeAll,
                                             seekable ? seekTo : nullptr)
                        : nullptr;
        if (!oc->pb) {
            // No I/O context took the buffer over, so it is freed here; av_free accepts null.
            av_free(buffer);
            Abandon(oc);
            MF_FAIL("Could not open destination file : " + errorText(AVERROR(ENOMEM)));
        }
    }
    if (avformat_write_header(oc, nullptr) < 0) {
        Abandon(oc);
        MF_FAIL("Writting destination file header.");
    }
    m_headerWritten = true;
}

void CORV_MuxerFile::Finish(AVFormatContext* oc)
{
    bool written = true;
    if (m_headerWritten)
        written = av_write_trailer(oc) >= 0;
    m_headerWritten = false;
    // closeFile stands on the left so that it runs even when the trailer failed.
    written = closeFile(oc) && written;
    if (written && !m_temporary.empty()) {
        // rename swaps the file in one step, so a reader sees the old file or the complete new
        // one. The name is then cleared, as nothing is left to delete.
        written = ::rename(m_temporary.c_str(), m_target.c_str()) == 0;
        if (written)
            m_temporary.clear();
    }
    // Deletes the temporary after any failure above, so the old destination remains.
    removeTemporary();
    if (!written)
        MF_FAIL(kWriteFailed);
}

// Bytes still in the I/O buffer are dropped without a flush. A repeated call does nothing, since
// the context, descriptor and name are cleared.
void CORV_MuxerFile::Abandon(AVFormatContext* oc)
{
    m_headerWritten = false;
    if (oc && oc->pb) {
        // Freed through the context, as FFmpeg may have replaced the buffer given to it, and
        // avio_context_free does not free it.
        av_freep(&oc->pb->buffer);
        avio_context_free(&oc->pb);
    }
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    removeTemporary();
}

bool CORV_MuxerFile::closeFile(AVFormatContext* oc)
{
    bool written = true;
    if (oc && oc->pb) {
        // Flushed before the error is read, so that a failure of the last write counts too.
        avio_flush(oc->pb);
        written = oc->pb->error >= 0;
        av_freep(&oc->pb->buffer);
        avio_context_free(&oc->pb);
    }
    if (m_fd >= 0) {
        // A temporary file goes in the destination's place only once its
        // bytes are on the disk.
        if (!m_temporary.empty() && ::fsync(m_fd) != 0)
            written = false;
        // close can report a write error that came late, so its result counts as well.
        if (::close(m_fd) != 0)
            written = false;
        m_fd = -1;
    }
    return written;
}

void CORV_MuxerFile::removeTemporary()
{
    if (!m_temporary.empty())
        ::unlink(m_temporary.c_str());
    m_temporary.clear();
}

// The file that a conversion's muxer writes. An ordinary destination is
// written as a temporary file beside it and renamed over it only once the
// trailer and every byte are on disk; a failed conversion removes the
// temporary file and leaves the destination as it was. A destination that
// exists and is no regular file (a device, a pipe) is written in place.
// Every write, the trailer, the flush and the close are checked.
#pragma once

#include <string>

struct AVFormatContext;
struct AVIOContext;

class CORV_MuxerFile {
public:
    CORV_MuxerFile() = default;
    // Abandons what is still open.
    ~CORV_MuxerFile();
    CORV_MuxerFile(const CORV_MuxerFile&) = delete;
    CORV_MuxerFile& operator=(const CORV_MuxerFile&) = delete;

    // Opens the file for `oc` (none when its format writes no file of its
    // own) and writes the container header. Throws exc_SessionTool with
    // "Could not open destination file : " and the reason, or "Writting
    // destination file header.".
    void Open(AVFormatContext* oc, const std::string& destination);
    // Writes the trailer, closes the file and puts it in the destination's
    // place. Throws exc_SessionTool "Error writting file." when any of it
    // fails; the destination is then left as it was.
    void Finish(AVFormatContext* oc);
    // Closes without a trailer and removes the temporary file: the path of
    // a failed conversion. Does nothing when nothing is open.
    void Abandon(AVFormatContext* oc);

    bool HeaderWritten() const { return m_headerWritten; }

private:
    // Flushes and closes the file; false when a byte did not reach it.
    bool closeFile(AVFormatContext* oc);
    void removeTemporary();

    int m_fd = -1;
    std::string m_target;     // the file that the result replaces
    std::string m_temporary;  // empty when writing in place
    bool m_headerWritten = false;
};

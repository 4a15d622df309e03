// DataCast answers from the network into the sender's answer receiver, and
// the sender taking the blocks they mark.
#include "FileSender.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CORV_AnswerReceiver* answers = [] {
        // Its thread ends at once: the fuzzer hands the answers over itself.
        auto* a = new CORV_AnswerReceiver("127.0.0.1", 0, nullptr);
        a->RequestStop();
        return a;
    }();
    if (size < 4)
        return 0;
    const int64_t count = 1 + (data[0] | data[1] << 8);
    answers->Reset(int64_t(data[2]), count);
    for (size_t at = 3; at + ORV_DataCastAnswer::kSize <= size; at += ORV_DataCastAnswer::kSize)
        answers->HandleAnswer(data + at, ORV_DataCastAnswer::kSize);
    int64_t from = 0;
    int64_t taken = 0;
    while (taken <= count) {
        const int64_t block = answers->Missing().TakeFrom(from);
        if (block < 0)
            break;
        if (block >= count)
            __builtin_trap();
        from = block + 1 < count ? block + 1 : 0;
        ++taken;
    }
    return 0;
}

/*
 * Keeps the participants of a conference in a map ordered by channel, with lookups that lead from
 * an id, an active channel or the speaker role back to that channel. `connect` has to come first,
 * because `activate`, `deactivate` and `disconnect` all start from the id it records. Those four
 * test everything before their first write, so a false result leaves the model as it was. The
 * queries hand out copies, which later changes do not reach. `optimalRowCount` and `toStr` work
 * from their arguments alone.
 */
#include "conference_model.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace orv {

namespace {

// Compares with a fixed set, so the result does not depend on the locale, and a byte of 0x80 or
// above, negative where char is signed, matches nothing.
bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

// Narrows a range from both ends: "  Ann " ends with first 2 and last 5, giving "Ann". In an
// all-blank name `first` runs up to `last`, so the second loop does nothing.
std::string Participant::shownName() const
{
    std::size_t first = 0;
    std::size_t last = name.size();
    while (first < last && is_blank(name[first]))
        ++first;
    while (last > first && is_blank(name[last - 1]))
        --last;
    if (first == last)
        return "_Unnamed_";
    return name.substr(first, last - first);
}

Conference::ParticipantMap::iterator Conference::find(int participantId)
{
    const auto entry = channelById_.find(participantId);
    return entry == channelById_.end() ? participantsByChannel.end() : participantsByChannel.find(entry->second);
}

Conference::ParticipantMap::const_iterator Conference::find(int participantId) const
{
    const auto entry = channelById_.find(participantId);
    return entry == channelById_.end() ? participantsByChannel.end() : participantsByChannel.find(entry->second);
}

bool Conference::connect(const Participant& participant)
{
    if (participant.channel < 1 || participant.channel > kMaxChannel)
        return false;
    if (participantsByChannel.contains(participant.channel))
        return false;
    if (channelById_.contains(participant.id))
        return false;
    const bool is_speaker = participant.role == kSpeakerRole;
    if (is_speaker && speakerChannel_ != 0)
        return false;
    Participant& stored = participantsByChannel.emplace(participant.channel, participant).first->second;
    // The caller's value is dropped because no slot in `channelByActive_` was taken for it; kept,
    // it would make `disconnect` free a slot that may belong to someone else.
    stored.activeChannel = -1;
    channelById_.emplace(participant.id, participant.channel);
    if (is_speaker)
        speakerChannel_ = participant.channel;
    return true;
}

// `p` and `it` refer to the map entry, so the entry is erased last, once its active slot and the
// speaker mark are released.
bool Conference::disconnect(int participantId)
{
    const auto it = find(participantId);
    if (it == participantsByChannel.end())
        return false;
    const Participant& p = it->second;
    if (p.activeChannel > 0)
        channelByActive_[static_cast<std::size_t>(p.activeChannel)] = 0;
    if (speakerChannel_ == p.channel)
        speakerChannel_ = 0;
    channelById_.erase(participantId);
    participantsByChannel.erase(it);
    return true;
}

void Conference::clearParticipants()
{
    participantsByChannel.clear();
    channelById_.clear();
    channelByActive_.fill(0);
    speakerChannel_ = 0;
}

// Moving from one active channel to another takes a `deactivate` first, as a participant that
// already has one is refused. Slot 0 is never filled.
bool Conference::activate(int participantId, int activeChannel)
{
    const auto it = find(participantId);
    if (it == participantsByChannel.end() || activeChannel < 1 || activeChannel > kMaxActiveChannel)
        return false;
    int& holder = channelByActive_[static_cast<std::size_t>(activeChannel)];
    if (it->second.activeChannel > 0 || holder != 0)
        return false;
    it->second.activeChannel = activeChannel;
    holder = it->first;
    return true;
}

bool Conference::deactivate(int participantId)
{
    const auto it = find(participantId);
    if (it == participantsByChannel.end() || it->second.activeChannel <= 0)
        return false;
    // The slot is freed while the participant still holds its number; after the reset the index
    // would be -1.
    channelByActive_[static_cast<std::size_t>(it->second.activeChannel)] = 0;
    it->second.activeChannel = -1;
    return true;
}

std::optional<Participant> Conference::participant(int participantId) const
{
    const auto it = find(participantId);
    if (it == participantsByChannel.end())
        return std::nullopt;
    return it->second;
}

std::optional<Participant> Conference::participantOnChannel(int channel) const
{
    const auto it = participantsByChannel.find(channel);
    if (it == participantsByChannel.end())
        return std::nullopt;
    return it->second;
}

std::optional<Participant> Conference::participantOnActiveChannel(int activeChannel) const
{
    // The range test guards an array index; `participantOnChannel` needs none, since a map lookup
    // simply misses.
    if (activeChannel <= 0 || activeChannel > kMaxActiveChannel)
        return std::nullopt;
    const int channel = channelByActive_[static_cast<std::size_t>(activeChannel)];
    return channel == 0 ? std::nullopt : participantOnChannel(channel);
}

std::optional<Participant> Conference::speaker() const
{
    return speakerChannel_ == 0 ? std::nullopt : participantOnChannel(speakerChannel_);
}

std::vector<Participant> Conference::participants() const
{
    std::vector<Participant> all;
    all.reserve(participantsByChannel.size());
    for (const auto& [channel, p] : participantsByChannel)
        all.push_back(p);
    return all;
}

std::vector<Participant> Conference::activeParticipants() const
{
    // By ascending active channel, which the lookup is indexed by.
    std::vector<Participant> active;
    // `at` throws for a channel without a participant, so a slot must be zeroed before its
    // participant leaves the map.
    for (int channel : channelByActive_)
        if (channel != 0)
            active.push_back(participantsByChannel.at(channel));
    return active;
}

std::vector<Participant> Conference::eliteParticipants() const
{
    std::vector<Participant> elite = activeParticipants();
    const bool has_speaker =
        std::any_of(elite.begin(), elite.end(), [](const Participant& p) { return p.role == kSpeakerRole; });
    if (!has_speaker)
        if (auto s = speaker())
            elite.push_back(std::move(*s));
    return elite;
}

// The highest channel in use, not a count: channels 1 and 7 give 7.
int Conference::lastChannel() const
{
    return participantsByChannel.empty() ? -1 : participantsByChannel.rbegin()->first;
}

// Tries 1, 2, 3... rows, stops at the first score worse than the best so far, and on a tie keeps
// the smaller count. With 640 x 480, four cells, ratio 4/3 and no margins, one row gives 160 x 120
// cells and scores 230400, two rows give 320 x 240 and score 0, three give 213 x 160 and score
// 170880, so the answer is 2. It is 0 when no row count beats the empty area.
int Conference::optimalRowCount(int width, int height, int count, const ChannelCell& cell)
{
    if (count <= 0)
        return 0;
    // Sizes as given; products in 64 bits so that no area overflows.
    const long long m = static_cast<long long>(cell.marginTop) + cell.marginBottom;
    const long long w = width;
    const long long h = height;
    int best = 0;
    long long previous = w * h;
    for (int rows = 1;; ++rows) {
        // Rounded up, so five cells in two rows need three columns.
        const long long cols = (count + rows - 1) / rows;
        long long cell_width = static_cast<long long>(static_cast<double>(w) / static_cast<double>(cols));
        long long cell_height = static_cast<long long>(static_cast<double>(cell_width) / cell.aspectRatio) + m;
        // Cells sized by width are too tall for this many rows, so the height decides instead;
        // margins come off before the ratio is applied, as they are not part of the picture.
        if (rows * cell_height > h) {
            const long long inner =
                static_cast<long long>(static_cast<double>(h - rows * m) / static_cast<double>(rows));
            cell_width = static_cast<long long>(static_cast<double>(inner) * cell.aspectRatio);
            cell_height = inner + m;
        }
        long long x = 0;
        long long y = 0;
        long long page = 0;
        long long score = w * h;
        for (int i = 0; i < count; ++i) {
            // Places cells left to right, then down, then on a new page. `x` is the right edge of
            // the last cell, hence `cell_width` rather than 0 after a wrap.
            if (x + cell_width <= w && y + cell_height <= h) {
                x += cell_width;
            } else if (x + cell_width > w && y + 2 * cell_height <= h) {
                y += cell_height;
                x = cell_width;
            } else if (y + 2 * cell_height > h) {
                ++page;
                y = 0;
                x = cell_width;
            }
            // A cell on the first page takes its area off the score, one on the second adds it and
            // one on the third adds it three times, so lower is better.
            score += cell_width * cell_height * (2 * page - 1);
        }
        if (score < previous) {
            best = rows;
            previous = score;
            if (rows >= count)
                return rows;
        } else if (score > previous) {
            return best;
        } else if (rows >= count) {
            return best;
        }
    }
}

namespace userflags {

std::string toStr(int flags)
{
    // The table order is the output order, not the bit order: flags 0x7 give "SPK PSV SR ". The
    // array size must match the entries, because a left-over element would have bits 0, which
    // `isSet` accepts, and a null name.
    static constexpr std::array<std::pair<int, const char*>, 21> kNames{{
        {UF_SPK, "SPK"},     {UF_PSV, "PSV"},   {UF_SR, "SR"},     {UF_MR, "MR"},       {UF_MS, "MS"},
        {UF_FRCPAR, "FRCPAR"}, {UF_INT, "INT"}, {UF_OAS, "OAS"},   {UF_OAR, "OAR"},     {UF_ROST, "ROST"},
        {UF_KST, "KST"},     {UF_DESK, "DESK"}, {UF_ACONS, "ACONS"}, {UF_INVITE, "INVITE"}, {UF_VDL, "VDL"},
        {UF_O2M, "O2M"},     {UF_SRN, "SRN"},   {UF_PN, "PN"},     {UF_BLNS, "BLNS"},   {UF_UL, "UL"},
        {UF_CSP, "CSP"},
    }};
    std::string text;
    for (const auto& [bit, name] : kNames)
        if (isSet(bit, flags)) {
            text += name;
            text += ' ';
        }
    return text;
}

}  // namespace userflags
}  // namespace orv

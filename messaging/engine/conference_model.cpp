#include "conference_model.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace orv {

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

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
    return std::find_if(participantsByChannel.begin(), participantsByChannel.end(),
                        [participantId](const auto& entry) { return entry.second.id == participantId; });
}

Conference::ParticipantMap::const_iterator Conference::find(int participantId) const
{
    return std::find_if(participantsByChannel.begin(), participantsByChannel.end(),
                        [participantId](const auto& entry) { return entry.second.id == participantId; });
}

bool Conference::connect(const Participant& participant)
{
    if (participant.channel < 1 || participant.channel > kMaxChannel)
        return false;
    if (participantsByChannel.contains(participant.channel))
        return false;
    if (find(participant.id) != participantsByChannel.end())
        return false;
    if (participant.role == kSpeakerRole && speaker())
        return false;
    Participant& stored = participantsByChannel.emplace(participant.channel, participant).first->second;
    stored.activeChannel = -1;
    return true;
}

bool Conference::disconnect(int participantId)
{
    const auto it = find(participantId);
    if (it == participantsByChannel.end())
        return false;
    participantsByChannel.erase(it);
    return true;
}

bool Conference::activate(int participantId, int activeChannel)
{
    const auto it = find(participantId);
    if (it == participantsByChannel.end() || activeChannel < 1 || activeChannel > kMaxActiveChannel)
        return false;
    if (it->second.activeChannel > 0 || participantOnActiveChannel(activeChannel))
        return false;
    it->second.activeChannel = activeChannel;
    return true;
}

bool Conference::deactivate(int participantId)
{
    const auto it = find(participantId);
    if (it == participantsByChannel.end() || it->second.activeChannel <= 0)
        return false;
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
    if (activeChannel <= 0)
        return std::nullopt;
    for (const auto& [channel, p] : participantsByChannel)
        if (p.activeChannel == activeChannel)
            return p;
    return std::nullopt;
}

std::optional<Participant> Conference::speaker() const
{
    for (const auto& [channel, p] : participantsByChannel)
        if (p.role == kSpeakerRole)
            return p;
    return std::nullopt;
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
    std::vector<Participant> active;
    for (const auto& [channel, p] : participantsByChannel)
        if (p.activeChannel > 0)
            active.push_back(p);
    std::sort(active.begin(), active.end(),
              [](const Participant& a, const Participant& b) { return a.activeChannel < b.activeChannel; });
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

int Conference::lastChannel() const
{
    return participantsByChannel.empty() ? -1 : participantsByChannel.rbegin()->first;
}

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
        const long long cols = (count + rows - 1) / rows;
        long long cell_width = static_cast<long long>(static_cast<double>(w) / static_cast<double>(cols));
        long long cell_height = static_cast<long long>(static_cast<double>(cell_width) / cell.aspectRatio) + m;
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

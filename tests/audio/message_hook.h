#pragma once
#include <cstdint>
#include <vector>

struct RecordedMessage {
    uint32_t code;
    uint32_t err;
    uint32_t value;
};

// Messages sent through the player's message hook since the last call.
std::vector<RecordedMessage> TakeMessages();

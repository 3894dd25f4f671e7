// The journal memory carried from stage to stage with the disks, as the
// unit's survives a power cut: the kept nvram.img is the same file as the
// stack's (a hard link), so every store a stage made before its end is
// there for the next stage's start.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/RegionStack.h"

namespace regionstack {

inline void linkJournalMemory(const std::string& from, const std::string& to)
{
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(to).parent_path(), error);
    std::filesystem::remove(to, error);
    std::filesystem::create_hard_link(from, to, error);
    ASSERT_FALSE(error) << from << " -> " << to << ": " << error.message();
}

inline std::string keptJournalMemory(const Stages& stages) { return stages.folder() + "/nvram.img"; }
inline std::string stackJournalMemory(RegionStack& stack) { return stack.disks().stateFolder() + "/nvram.img"; }

// In the stage that made the stack's journal: kept for the stages after it.
inline void keepJournalMemory(RegionStack& stack, const Stages& stages)
{
    linkJournalMemory(stackJournalMemory(stack), keptJournalMemory(stages));
}

// Before the stack starts: the journal an earlier stage kept.
inline void takeKeptJournalMemory(const Stages& stages, RegionStack& stack)
{
    linkJournalMemory(keptJournalMemory(stages), stackJournalMemory(stack));
}

} // namespace regionstack

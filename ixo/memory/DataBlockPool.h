// Where the blocks of a pool go back: a block handed out by a pool returns
// to it when its last DataBlock lets go, and a store whose every block is
// the pool's and held by nobody else returns them all at once.
#pragma once

class DataBlock;
class DataStore;

class DataBlockPool {
public:
    virtual void ReturnBlocks(DataStore& store) = 0;
    virtual void ReturnBlock(DataBlock& block) = 0;

protected:
    ~DataBlockPool() = default;
};

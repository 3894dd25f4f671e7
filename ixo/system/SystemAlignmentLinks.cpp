// The host LBA alignment's answer to the CAT below it, registered when the
// process image loads.
#include "ixo/alignment/AlignmentManager.h"
#include "ixo/cat/CatLbaAlignment.h"
#include "ixo/foundation/Registration.h"

namespace {

class SystemCatLbaAlignment : public Registration<CatLbaAlignment> {
public:
    UINT64 AdjustedLba(UINT32 lun, UINT64 hlba) override
    {
        return AlignmentManager::GetInstance()->GetAdjustedLba(lun, hlba);
    }
};

// Never destroyed: the console may still ask while the process exits.
SystemCatLbaAlignment* const alignment = new SystemCatLbaAlignment;

} // namespace

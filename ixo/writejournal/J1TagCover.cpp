// Whether journalled writes still cover a range: every allocated record
// counts, in a stream or in an element not yet released, since a record
// stays allocated until its write has been written back.
#include <bit>

#include "ixo/writejournal/J1Tag.h"

bool J1Tag::TagCoversRange(UINT32 lun, UINT64 lba, UINT32 length)
{
    if (pAllTagHeader == nullptr) {
        return false;
    }
    LockObject::ExclusiveLockInstance hold(&lTagMutex);
    for (UINT32 word = 0; word < _wjtagheader::kBitmapWords; ++word) {
        for (UINT32 bits = pAllTagHeader->allocBitmap[word]; bits != 0; bits &= bits - 1) {
            const WJTAG& tag = *record(32 * word + static_cast<UINT32>(std::countr_zero(bits)));
            // A record just taken may still hold a freed one's fields: it only
            // makes the caller look once more.
            if (tag.lun == lun && tag.lba < lba + length && lba < tag.lba + tag.writeLength) {
                return true;
            }
        }
    }
    return false;
}

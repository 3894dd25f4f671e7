/*
 * Reads each next pointer before deleting its write; null is an empty chain.
 */
#include "ixo/metajournal/J2subTran.h"

void deleteWrites(J2subTran* first)
{
    while (first != nullptr) {
        J2subTran* following = first->next;
        delete first;
        first = following;
    }
}

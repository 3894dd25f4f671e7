// The cluster manager's header (CIS) in its Zone-0 info-table entry.
// TODO(clustermanager): the header, its check, creation and upgrade.
#pragma once

class CMMetaData {};

#ifndef SG_CORE_STORAGE_H_
#define SG_CORE_STORAGE_H_

namespace sg::core {}

#endif  // SG_CORE_STORAGE_H_

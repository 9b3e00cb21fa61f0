#ifndef SG_CORE_PLATFORM_H_
#define SG_CORE_PLATFORM_H_

namespace sg::core {}

#endif  // SG_CORE_PLATFORM_H_

#ifndef SG_CORE_CONFIG_LOADER_H_
#define SG_CORE_CONFIG_LOADER_H_

namespace sg::core {}

#endif  // SG_CORE_CONFIG_LOADER_H_

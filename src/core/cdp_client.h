#ifndef SG_CORE_CDP_CLIENT_H_
#define SG_CORE_CDP_CLIENT_H_

namespace sg::core {}

#endif  // SG_CORE_CDP_CLIENT_H_

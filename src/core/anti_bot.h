#ifndef SG_CORE_ANTI_BOT_H_
#define SG_CORE_ANTI_BOT_H_

namespace sg::core {}

#endif  // SG_CORE_ANTI_BOT_H_

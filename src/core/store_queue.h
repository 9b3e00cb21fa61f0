#ifndef SG_CORE_STORE_QUEUE_H_
#define SG_CORE_STORE_QUEUE_H_

namespace sg::core {}

#endif  // SG_CORE_STORE_QUEUE_H_

#ifndef SG_CORE_EXPORTER_H_
#define SG_CORE_EXPORTER_H_

namespace sg::core {}

#endif  // SG_CORE_EXPORTER_H_

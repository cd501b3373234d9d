// Until interrupt handlers and the OS services are entered, an interrupt stop consumes the requests
// (as a dispatch does with the master enable off) and no OS entry is serviced here.
#include "runtime/interp/services.h"

#include "runtime/machine.h"

namespace interp {

void service_interrupt(runtime::Machine& machine, BusCpuState&) { machine.bus.irq_request = 0; }

bool run_os_service(runtime::Machine&, BusCpuState&, std::uint32_t) { return false; }

}  // namespace interp

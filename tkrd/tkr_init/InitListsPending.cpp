// Placeholders of the INIT list operations until the foundation brings them; removed then.
#include "TKR_Init.h"
// Answers every query as if nothing were found and nothing had arrived, and changes no list. Each
// locate call returns the end iterator of its own list, so a caller has to compare it with end()
// before dereferencing. The clean calls report 0 and the predicates false: discoveryStep()
// therefore returns at allConnxInfoRcvd() on each message, while waitingForTopoRecognition() holds
// back no state change.
std::list<CSPInit>::iterator TKR_Init::locateCSPInit(loc_id_t&) { return CSPInitList.end(); }
std::list<SwitchInit>::iterator TKR_Init::locateSwInit(loc_id_t&) { return SwInitList.end(); }
std::list<SwitchEvent>::iterator TKR_Init::locateSwEvent(loc_id_t&, unsigned char&) { return SwEventList.end(); }
std::list<VPDget>::iterator TKR_Init::locateVPDget(loc_id_t&) { return VPDgetList.end(); }
std::list<SMAEvent>::iterator TKR_Init::locateSMAEvent(loc_id_t&, unsigned char) { return SMAEventList.end(); }
int TKR_Init::waitingForTopoRecognition() { return 0; }
bool TKR_Init::waitForNewSSP(loc_id_t) { return false; }
bool TKR_Init::waitForNewCSP(loc_id_t, MSG*) { return false; }
int TKR_Init::cleanSwitchList() { return 0; }
int TKR_Init::cleanSwEventList() { return 0; }
int TKR_Init::cleanSMAEventList() { return 0; }
int TKR_Init::cleanCSPInitList() { return 0; }
bool TKR_Init::waitingForTODinfo() { return false; }
void TKR_Init::cleanSwitchLists(loc_id_t) {}
void TKR_Init::cleanCecLists(loc_id_t) {}
bool TKR_Init::allConnxInfoRcvd() { return false; }
bool TKR_Init::allCSPInfoRcvd() { return false; }
bool TKR_Init::ProcessingSmas() { return false; }

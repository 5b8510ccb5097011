// Handlers whose work the download code does (DlBook.h), and those that
// trace that the message is not handled yet.

#include "DlBook.h"
#include "MSG.h"
#include "RouteDB.h"
#include "RouteLog.h"
#include "RtModel.h"
#include "TKR_Route.h"
#include "Tkr_MSG.h"

// Each handler here asks downloads(*this) for the object that does the work and passes the message
// on unchanged. None of them reads, frees or keeps m, so what becomes of it is settled by the
// method called.
void TKR_Route::openReadReply(MSG* m) { downloads(*this).openReadReply(m); }
void TKR_Route::openWriteReply(MSG* m) { downloads(*this).openWriteReply(m); }
void TKR_Route::readTableReply(MSG* m) { downloads(*this).readTableReply(m); }
void TKR_Route::writeTableReply(MSG* m) { downloads(*this).writeTableReply(m); }
void TKR_Route::closeTableReply(MSG* m) { downloads(*this).closeTableReply(m); }
void TKR_Route::scomReply(MSG* m) { downloads(*this).scomReply(m); }
void TKR_Route::clearNoteReply(MSG* m) { downloads(*this).clearNoteReply(m); }
void TKR_Route::beginDownloadReply(MSG* m) { downloads(*this).beginDownloadReply(m); }
void TKR_Route::endDownloadReply(MSG* m) { downloads(*this).endDownloadReply(m); }
void TKR_Route::sysInfoReply(MSG* m) { downloads(*this).sysInfoReply(m); }
void TKR_Route::traceLogReply(MSG* m) { downloads(*this).traceLogReply(m); }
// Five different events end in cspAsync, which receives only m. Any difference in how they are
// treated must therefore come from the message itself, because the name of the handler is lost at
// this point.
void TKR_Route::smaInitialized(MSG* m) { downloads(*this).cspAsync(m); }
void TKR_Route::downloadBegin(MSG* m) { downloads(*this).cspAsync(m); }
void TKR_Route::downloadEnd(MSG* m) { downloads(*this).cspAsync(m); }
void TKR_Route::iplReady(MSG* m) { downloads(*this).cspAsync(m); }
void TKR_Route::preDownload(MSG* m) { downloads(*this).cspAsync(m); }
void TKR_Route::vportDown(MSG* m) { downloads(*this).vportDown(m); }
void TKR_Route::smaPathChk(MSG* m) { downloads(*this).smaPathChk(m); }
void TKR_Route::smaNotUsed(MSG* m) { downloads(*this).smaNotUsed(m); }

void TKR_Route::smaNeedsRoutes(MSG* m) { downloads(*this).smaNeedsRoutes(m); }

// Turns SIGINT and SIGTERM (on Windows: console interrupts and closes) into
// a Qt signal on the GUI thread, so that the shell can stop in order.
#pragma once

#include <QObject>

#include "decrypter/error.h"

class QSocketNotifier;

namespace orvane::shell {

class SignalWatcher : public QObject {
  Q_OBJECT
 public:
  explicit SignalWatcher(QObject* parent = nullptr);
  ~SignalWatcher() override;  // restores the default handlers

  // Installs the handlers. At most one watcher may be started at a time.
  Error start();

 signals:
  void received(int signalNumber);

 private:
  QSocketNotifier* m_notifier = nullptr;
  bool m_started = false;
};

}  // namespace orvane::shell

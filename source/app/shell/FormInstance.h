// The one instance of a dialog of the main program: made on first use with
// the given owner, kept until it goes with its owner (the pointer is then
// null again).
#pragma once

#include <QObject>
#include <QWidget>

namespace ktv::shell {

template <typename Form>
Form* EnsureForm(Form*& instance, QWidget* owner) {
  if (!instance) {
    instance = new Form(owner);
    instance->setWindowFlag(Qt::Dialog);
    QObject::connect(instance, &QObject::destroyed, [&instance] { instance = nullptr; });
  }
  return instance;
}

}  // namespace ktv::shell

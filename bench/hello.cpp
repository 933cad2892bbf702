// The smallest Qt Widgets program: the yardstick of the start-up measure.
#include <QApplication>
#include <QLabel>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("Hello"));
    label.resize(1234, 789);
    label.show();
    return app.exec();
}

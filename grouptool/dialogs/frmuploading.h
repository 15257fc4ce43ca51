#pragma once

#include <QList>
#include <QPixmap>
#include <QWidget>

#include <memory>

class QLabel;

namespace platform {
class Clock;
class Timer;
} // namespace platform

namespace grouptool {

// "Uploading": a small window on top of the others with a turning picture
// while the new group's file is sent. Deletes itself when closed.
class frmUploading : public QWidget
{
    Q_OBJECT
public:
    explicit frmUploading(platform::Clock& clock, QWidget* parent = nullptr);
    ~frmUploading() override;

    // True from a window's load until it is unloaded.
    static bool UploadingOpen();

    QLabel* imgSrch() const { return m_imgSrch; }
    // The frame imgSrch shows now, 0 to 3.
    int frame() const { return m_frame; }
    platform::Timer* tmrRotate() const { return m_tmrRotate.get(); }

    static constexpr int kWidthTwips = 4065;
    static constexpr int kHeightTwips = 1110;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void rotate();
    void unload();

    QLabel* m_imgSrch = nullptr;
    QList<QPixmap> m_img;
    int m_frame = 0;
    std::unique_ptr<platform::Timer> m_tmrOnTop;
    std::unique_ptr<platform::Timer> m_tmrRotate;
    bool m_unloaded = false;
    bool m_announced = false;
};

// The four frames of the turning picture (of our own drawing): a ring with one
// bright quarter, a quarter further on in each frame.
QList<QPixmap> searchAnimationFrames(int size = 32);

} // namespace grouptool

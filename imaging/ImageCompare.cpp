// Image comparison scores and the log-polar Fourier measurement of rotation, scale and shift.
#include "imaging/ImageLib.h"

#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <vector>

namespace imaging {

namespace {

// Scores how alike two packed images are, and measures how one is turned, scaled and shifted
// against the other. The score functions compare a centre crop by correlation, the summed grey
// difference, or ORB descriptors; they measure no pose and report the neutral one written here: no
// turn, scale 1 and the centre of image 0. The measurement goes through LogPolarFFTTemplateMatch,
// which finds rotation and scale in the spectra and then the shift in the images. No state is kept
// between calls, and null result pointers are skipped.
void WriteNeutralResult(int w0, int h0, double* angle, double* x, double* y, double* scale) {
    if (angle)
        *angle = 0.0;
    if (x)
        *x = w0 * 0.5;
    if (y)
        *y = h0 * 0.5;
    if (scale)
        *scale = 1.0;
}

// Both images centred on a zero canvas of the larger width and height. Input rows are packed, as
// everywhere in the library, so a buffer of exactly w*h*3 bytes is never read past its end.
void CentredCanvases(int w0, int h0, const uint8_t* img0, int w1, int h1, const uint8_t* img1, cv::Mat& c0,
                     cv::Mat& c1) {
    // Each image fits because the canvas takes the larger side in both directions. Widths 100 and
    // 61 give a canvas of 100, with the second image starting at column 39 / 2 = 19.
    const int W = std::max(w0, w1);
    const int H = std::max(h0, h1);
    c0 = cv::Mat::zeros(H, W, CV_8UC3);
    c1 = cv::Mat::zeros(H, W, CV_8UC3);
    WrapImage(w0, h0, img0).copyTo(c0(cv::Rect((W - w0) / 2, (H - h0) / 2, w0, h0)));
    WrapImage(w1, h1, img1).copyTo(c1(cv::Rect((W - w1) / 2, (H - h1) / 2, w1, h1)));
}

// x and y hold the image centre plus the shift, not the bare shift; response is the peak strength
// reported by the second phase correlation.
struct LogPolarMatchResult {
    double x = 0, y = 0, angle = 0, scale = 1, response = 0;
    bool found = false;
};

// Swaps the quadrants crosswise so that the zero frequency sits in the middle.
void SwapQuadrants(cv::Mat& img) {
    // The quadrants cover the image completely only for even sides, which ForwardSpectrum ensures
    // by cropping first.
    const int cx = img.cols / 2;
    const int cy = img.rows / 2;
    // A separate target is needed, since a direct swap would overwrite a quadrant before it is
    // read.
    cv::Mat out(img.size(), img.type());
    img(cv::Rect(0, 0, cx, cy)).copyTo(out(cv::Rect(cx, cy, cx, cy)));
    img(cv::Rect(cx, cy, cx, cy)).copyTo(out(cv::Rect(0, 0, cx, cy)));
    img(cv::Rect(cx, 0, cx, cy)).copyTo(out(cv::Rect(0, cy, cx, cy)));
    img(cv::Rect(0, cy, cx, cy)).copyTo(out(cv::Rect(cx, 0, cx, cy)));
    img = out;
}

// Real and imaginary part of the image's Fourier transform, with the zero frequency in the middle
// and both sides even.
void ForwardSpectrum(const cv::Mat& img, cv::Mat& re, cv::Mat& im) {
    // Zeros are added at the right and bottom up to a length that the transform handles fast, for
    // example 97 rows become 100.
    const int M = cv::getOptimalDFTSize(img.rows);
    const int N = cv::getOptimalDFTSize(img.cols);
    cv::Mat padded;
    cv::copyMakeBorder(img, padded, 0, M - img.rows, 0, N - img.cols, cv::BORDER_CONSTANT,
                       cv::Scalar::all(0));
    cv::Mat planes[] = {padded, cv::Mat::zeros(padded.size(), CV_32F)};
    cv::Mat complex;
    cv::merge(planes, 2, complex);
    cv::dft(complex, complex, 0);
    cv::split(complex, planes);
    // Clearing the lowest bit drops the last row or column of an odd size: 75 becomes 74.
    const cv::Rect even(0, 0, planes[0].cols & -2, planes[0].rows & -2);
    re = planes[0](even).clone();
    im = planes[1](even).clone();
    SwapQuadrants(re);
    SwapQuadrants(im);
    // Divides by the padded size, as the forward transform itself does not scale its sums.
    const double norm = 1.0 / (static_cast<double>(M) * N);
    re *= norm;
    im *= norm;
}

// Weights that damp the lowest frequencies (centre of the swapped spectrum).
cv::Mat HighPassWeights(cv::Size size) {
    // The product of a column and a row of cosines is a hill, 1 in the middle and about 0 at the
    // edges. (1 - X) * (2 - X) turns it into a weight of 0 at the centre and about 2 at the edge.
    cv::Mat a(size.height, 1, CV_32F);
    cv::Mat b(1, size.width, CV_32F);
    float angle = -1.5707964f;
    const float stepA = static_cast<float>(CV_PI / size.height);
    for (int i = 0; i < size.height; ++i, angle += stepA)
        a.at<float>(i) = std::cos(angle);
    angle = -1.5707964f;
    const float stepB = static_cast<float>(CV_PI / size.width);
    for (int j = 0; j < size.width; ++j, angle += stepB)
        b.at<float>(j) = std::cos(angle);
    const cv::Mat X = a * b;
    cv::Mat H = (1.0 - X);
    return H.mul(2.0 - X);
}

// Resamples a centred spectrum so that rows are directions and columns are logarithms of the
// radius. A rotation of the image then becomes a shift along the rows, and a change of scale a
// shift along the columns. The returned base is needed to turn that column shift back into a
// factor.
float LogPolarResample(const cv::Mat& src, cv::Mat& dst) {
    const float radii = static_cast<float>(src.cols);
    const float angles = static_cast<float>(src.rows);
    const int cx = src.cols / 2;
    const int cy = src.rows / 2;
    const float dx = static_cast<float>(src.cols - cx);
    const float dy = static_cast<float>(src.rows - cy);
    const float d = std::sqrt(dx * dx + dy * dy);
    // Chosen so that base to the power of the column count reaches the corner distance d. For 256
    // x 256, d is about 181 and the base about 1.0205.
    const float base = static_cast<float>(std::pow(10.0, static_cast<double>(std::log10(d) / radii)));
    // Half a turn is enough, because the magnitude spectrum of a real image is symmetric about its
    // centre.
    const float dTheta = static_cast<float>(CV_PI / angles);
    cv::Mat mapX(src.size(), CV_32F);
    cv::Mat mapY(src.size(), CV_32F);
    std::vector<float> rho(static_cast<std::size_t>(src.cols));
    // Column 0 lies at radius 1, as base to the power 0 is 1; the centre itself is not sampled.
    for (int j = 0; j < src.cols; ++j)
        rho[static_cast<std::size_t>(j)] = std::pow(base, static_cast<float>(j));
    float theta = 1.5707964f;
    for (int i = 0; i < src.rows; ++i, theta += dTheta) {
        const float s = std::sin(theta);
        const float c = std::cos(theta);
        float* mx = mapX.ptr<float>(i);
        float* my = mapY.ptr<float>(i);
        for (int j = 0; j < src.cols; ++j) {
            mx[j] = rho[static_cast<std::size_t>(j)] * s + static_cast<float>(cx);
            my[j] = rho[static_cast<std::size_t>(j)] * c + static_cast<float>(cy);
        }
    }
    cv::remap(src, dst, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    return base;
}

cv::Mat GreyFloat(const cv::Mat& img) {
    cv::Mat grey;
    if (img.channels() == 3)
        cv::cvtColor(img, grey, cv::COLOR_BGR2GRAY);
    else
        grey = img;
    cv::Mat f;
    grey.convertTo(f, CV_32F, 1.0 / 255.0);
    return f;
}

// Fourier-Mellin registration of two images of one size: rotation and scale from the log-polar
// magnitude spectra, then the shift from a phase correlation of the turned-back second image.
LogPolarMatchResult LogPolarFFTTemplateMatch(const cv::Mat& image0, const cv::Mat& image1) {
    const cv::Mat im0 = GreyFloat(image0);
    const cv::Mat im1 = GreyFloat(image1);

    cv::Mat re0, imag0, re1, imag1;
    ForwardSpectrum(im0, re0, imag0);
    ForwardSpectrum(im1, re1, imag1);
    cv::Mat f0, f1;
    cv::magnitude(re0, imag0, f0);
    cv::magnitude(re1, imag1, f1);
    // One weight table serves both spectra, which relies on the two images having the same size.
    const cv::Mat H = HighPassWeights(f0.size());
    f0 = f0.mul(H);
    f1 = f1.mul(H);
    cv::normalize(f0, f0, 0, 1, cv::NORM_MINMAX);
    cv::normalize(f1, f1, 0, 1, cv::NORM_MINMAX);

    cv::Mat lp0, lp1;
    LogPolarResample(f0, lp0);
    const float base = LogPolarResample(f1, lp1);

    // The order of the arguments sets the sign of the angle and the direction of the scale; the
    // correction of image 1 below depends on it.
    const cv::Point2d shift = cv::phaseCorrelate(lp1, lp0);
    // The rows span 180 degrees, so a shift of 64 out of 256 rows is 45 degrees. A shift of 10
    // columns at base 1.0205 is a scale of about 1.22.
    float angle = static_cast<float>(180.0 * shift.y / lp0.rows);
    float scale = static_cast<float>(std::pow(static_cast<double>(base), shift.x));
    // A large factor is read the other way round: 2.0 becomes 0.5, and the angle changes its sign
    // with it.
    if (scale > 1.8f) {
        angle = -angle;
        scale = static_cast<float>(1.0 / std::pow(static_cast<double>(base), shift.x));
    }
    // Written as a negation so that NaN is caught too; the matrix below divides by the scale.
    if (!(scale >= 1e-8f))
        scale = 1.0f;

    // Turns and scales image 1 back about its centre, so that a plain shift remains for the second
    // correlation.
    const cv::Mat M = cv::getRotationMatrix2D(
        cv::Point2f(static_cast<float>(im1.cols / 2), static_cast<float>(im1.rows / 2)), angle, 1.0 / scale);
    cv::Mat im1r;
    cv::warpAffine(im1, im1r, M, im1.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    double response = 0;
    const cv::Point2d t = cv::phaseCorrelate(im1r, im0, cv::noArray(), &response);

    LogPolarMatchResult r;
    // Without a shift this is the image centre, (320, 240) for 640 x 480, the same point the
    // neutral result reports.
    r.x = static_cast<float>(t.x + im0.cols / 2);
    r.y = static_cast<float>(t.y + im0.rows / 2);
    r.angle = angle;
    r.scale = scale;
    r.response = response;
    r.found = true;
    return r;
}

} // namespace

} // namespace imaging

using namespace imaging;

extern "C" {

// Looks for the centre part of image 1 anywhere in image 0 and scores the best position. A missing
// window, an invalid image or a template that does not fit returns 0 with the outputs unwritten.
int Exp_CompareImagesRGB(int w0, int h0, const uint8_t* img0, int w1, int h1, const uint8_t* img1,
                         double* angle, double* x, double* y, double* scale, double* score,
                         const CompareWindow* window) {
    if (!window || !ValidImage(w0, h0, img0) || !ValidImage(w1, h1, img1))
        return 0;
    return Guarded(0, "Exp_CompareImagesRGB", [&] {
        if (window->width < 10 || window->height < 10)
            return 0;
        // Trims 4 pixels per direction, so a window of 104 x 54 gives a template of 100 x 50, or
        // 50 x 100 when flag 1 swaps the sides.
        int tw = window->width - 4;
        int th = window->height - 4;
        if (window->flags & 1u)
            std::swap(tw, th);
        const int x1 = (w1 - tw) / 2;
        const int y1 = (h1 - th) / 2;
        if ((w0 - tw) / 2 < 0 || (h0 - th) / 2 < 0 || x1 < 0 || y1 < 0)
            return 0;
        // The template must lie inside image 1 (a size one short of it still passes the halving).
        if (x1 + tw > w1 || y1 + th > h1)
            return 0;
        double best = 0.0;
        // An image 0 one pixel short of the template also gets past the halving above, as -1 / 2
        // is 0. It scores 0 here instead of reaching matchTemplate with a template too large.
        if (w0 >= tw && h0 >= th) {
            cv::Mat search, templ;
            cv::cvtColor(WrapImage(w0, h0, img0), search, cv::COLOR_BGR2GRAY);
            cv::cvtColor(WrapImage(w1, h1, img1)(cv::Rect(x1, y1, tw, th)), templ, cv::COLOR_BGR2GRAY);
            // Evens out brightness and contrast of both parts, so that different lighting weighs
            // less in the score.
            cv::equalizeHist(search, search);
            cv::equalizeHist(templ, templ);
            cv::Mat result;
            cv::matchTemplate(search, templ, result, cv::TM_CCORR_NORMED);
            cv::minMaxLoc(result, nullptr, &best);
        }
        if (score)
            *score = best;
        WriteNeutralResult(w0, h0, angle, x, y, scale);
        return 1;
    });
}

// Scores the mean grey difference of the two images laid centre on centre. With unequal sizes the
// black margin of the canvas takes part and lowers the score. Invalid images also return 1, but no
// output is written.
int Exp_CompareImagesDiffRGB(int w0, int h0, const uint8_t* img0, int w1, int h1, const uint8_t* img1,
                             double* angle, double* x, double* y, double* scale, double* score) {
    if (!ValidImage(w0, h0, img0) || !ValidImage(w1, h1, img1))
        return 1;
    return Guarded(1, "Exp_CompareImagesDiffRGB", [&] {
        cv::Mat c0, c1;
        CentredCanvases(w0, h0, img0, w1, h1, img1, c0, c1);
        cv::Mat g0, g1, diff;
        cv::cvtColor(c0, g0, cv::COLOR_RGB2GRAY);
        cv::cvtColor(c1, g1, cv::COLOR_RGB2GRAY);
        cv::absdiff(g0, g1, diff);
        const double s = cv::sum(diff)[0];
        const int area = c0.cols * c0.rows;
        // The score is 1 minus the mean difference over 127: identical images give 1, a mean of
        // 127 gives 0 and one of 254 gives -1, so it can be negative.
        if (score)
            *score = 1.0 - (1.0 / 127.0) / area * s;
        WriteNeutralResult(w0, h0, angle, x, y, scale);
        return 1;
    });
}

// Scores by the distance between ORB features, on the same centred canvases as the difference
// score.
int Exp_CompareImagesRGB_Old2(int w0, int h0, const uint8_t* img0, int w1, int h1, const uint8_t* img1,
                              double* angle, double* x, double* y, double* scale, double* score) {
    if (!ValidImage(w0, h0, img0) || !ValidImage(w1, h1, img1))
        return 1;
    return Guarded(1, "Exp_CompareImagesRGB_Old2", [&] {
        cv::Mat c0, c1;
        CentredCanvases(w0, h0, img0, w1, h1, img1, c0, c1);
        cv::Mat g0, g1;
        cv::cvtColor(c0, g0, cv::COLOR_BGR2GRAY);
        cv::cvtColor(c1, g1, cv::COLOR_BGR2GRAY);
        const cv::Ptr<cv::ORB> orb = cv::ORB::create(500, 1.2f, 8, 31, 0, 2, cv::ORB::HARRIS_SCORE, 31, 20);
        std::vector<cv::KeyPoint> k0, k1;
        cv::Mat d0, d1;
        orb->detectAndCompute(g0, cv::noArray(), k0, d0);
        orb->detectAndCompute(g1, cv::noArray(), k1, d1);
        double result = 0.0;
        // An image without features, such as a flat one, has no descriptors; the score then stays
        // 0.
        if (!d0.empty() && !d1.empty()) {
            // ORB descriptors are bit strings, hence the Hamming distance. Without the cross check
            // each feature of image 0 takes its nearest in image 1, so swapping the images can
            // change the score.
            cv::BFMatcher matcher(cv::NORM_HAMMING, false);
            std::vector<cv::DMatch> matches;
            matcher.match(d0, d1, matches);
            if (!matches.empty()) {
                double sum = 0;
                for (const cv::DMatch& m : matches)
                    sum += m.distance;
                // The factor is 1 / 70: a mean distance of 30 gives 1, one of 100 gives 0. Closer
                // matches exceed 1 and worse ones go below 0.
                result = (100.0 - sum / static_cast<double>(matches.size())) * 0.014285714285714285;
            }
        }
        if (score)
            *score = result;
        WriteNeutralResult(w0, h0, angle, x, y, scale);
        return 1;
    });
}

// Both images share w and h, as the spectra can be compared only at equal size; for the second one
// the null test is therefore enough.
bool Exp_CalcImageOffsetRGB(int w, int h, const uint8_t* img0, const uint8_t* img1, double* angle, double* x,
                            double* y, double* scale, double* response) {
    if (!ValidImage(w, h, img0) || !img1)
        return false;
    return Guarded(false, "Exp_CalcImageOffsetRGB", [&] {
        const LogPolarMatchResult r = LogPolarFFTTemplateMatch(WrapImage(w, h, img0), WrapImage(w, h, img1));
        if (angle)
            *angle = r.angle;
        if (x)
            *x = r.x;
        if (y)
            *y = r.y;
        if (scale)
            *scale = r.scale;
        if (response)
            *response = r.response;
        return r.found;
    });
}

} // extern "C"

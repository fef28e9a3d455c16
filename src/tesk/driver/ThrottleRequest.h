#pragma once
#include <cstdint>
#include <string>

#include "tesk/driver/Request.h"

namespace tesk::driver {

// Switches the driver's throttling: data 0 off, any other value on. Never published.
class ThrottleRequest : public Request {
public:
    static const std::string sPUT;  // "PUT"

    // Data read from the text as a decimal number (StringUtils::toInt32: "1" gives 1, a
    // text without a leading number such as "on" gives 0).
    explicit ThrottleRequest(const std::string& data);
    ~ThrottleRequest() override;

    int32_t getData() const { return _data; }
    void setData(int32_t data) { _data = data; }
    void setData(const std::string& data);

    // "PUT".
    const std::string& getMethodAsString() const override { return sPUT; }
    // The decimal text of the data.
    void stringify(std::string& out) const override;
    // Fills nothing; false.
    [[nodiscard]] bool prepare(const std::string& eventTopic, const std::string& responseTopic, std::string& content,
                               std::string& topic) override;

private:
    int32_t _data;
};

}  // namespace tesk::driver

/*
 * Holds two hand-written message bodies, a queue alert and a daily summary, as raw JSON text, plus
 * a builder for each. Each builder parses its text fresh into an ordered_json, which keeps the
 * keys in the literal's order, and overwrites only the variable fields by fixed paths. Those paths
 * follow the literal's layout: a change to the nesting of either text must be matched in its
 * builder.
 */
#pragma once

// The MOPH messages written out as the services expect them, for tests to compare what was
// built or sent against: the texts here are laid out by hand, not made by the code under test.
#include <nlohmann/json.hpp>

#include <QString>

#include <string>

// ExpectedQueueAlert replaces four fields here: datas[0], the hero url, the large number text and
// the closing sentence.
inline constexpr const char* kQueueAlert12 = R"({
  "datas": ["1100000000011"],
  "messages": [{
    "type": "flex",
    "altText": "แจ้งเตือนคิวรับบริการ",
    "contents": {
      "type": "bubble",
      "hero": {"type": "image", "url": "https://phr1.moph.go.th/moph_account_center1.png",
               "size": "full", "aspectRatio": "20:8", "aspectMode": "cover"},
      "body": {
        "type": "box", "layout": "vertical", "spacing": "md", "backgroundColor": "#40F500FF",
        "contents": [
          {"type": "text", "text": "แจ้งเตือนคิวรับบริการ", "weight": "bold", "size": "xl",
           "color": "#206803FF", "align": "center", "gravity": "center", "wrap": true,
           "contents": []},
          {"type": "box", "layout": "vertical", "spacing": "sm", "contents": [
            {"type": "box", "layout": "baseline", "spacing": "sm", "contents": [
              {"type": "text", "text": "12", "weight": "bold", "size": "4xl",
               "color": "#2702f5", "flex": 4, "align": "center", "wrap": true, "contents": []}
            ]}
          ]},
          {"type": "text", "text": "คิว 12 รอรับเข้าบริการ อีก 5 นาที ที่ จุดซักประวัติ",
           "weight": "regular", "wrap": true, "contents": []}
        ]
      }
    }
  }]
})";

// ExpectedSummary replaces datas[0], the hero url, the title's date, the two counts and the
// charges.
inline constexpr const char* kSummary = R"({
  "datas": ["1100000000011"],
  "messages": [{
    "type": "flex",
    "altText": "สรุปผู้มารับริการ",
    "contents": {
      "type": "bubble",
      "hero": {"type": "image", "url": "https://pics.example.org/Quodlet/img/brenk_logo_n.jpg",
               "size": "full", "aspectRatio": "20:8", "aspectMode": "cover"},
      "body": {
        "type": "box", "layout": "vertical", "spacing": "md", "backgroundColor": "#40F500FF",
        "contents": [
          {"type": "text", "text": "สรุปผู้มารับริการ :05-03-2568", "weight": "bold",
           "size": "xl", "color": "#206803FF", "align": "center", "gravity": "center",
           "wrap": true, "contents": []},
          {"type": "box", "layout": "vertical", "spacing": "sm", "contents": [
            {"type": "box", "layout": "baseline", "spacing": "sm", "contents": [
              {"type": "text", "text": "ผู้มารับบริการ   152 ครั้ง", "weight": "bold",
               "size": "xl", "color": "#2702f5", "flex": 4, "align": "center", "wrap": true,
               "contents": []}
            ]},
            {"type": "box", "layout": "baseline", "spacing": "sm", "contents": [
              {"type": "text", "text": "ผู้มารับบริการ   140 ราย", "weight": "bold",
               "size": "xl", "color": "#2702f5", "flex": 4, "align": "center", "wrap": true,
               "contents": []}
            ]}
          ]},
          {"type": "text", "text": "ค่าใช้จ่ายรวม : 48250.5 บาท", "weight": "regular",
           "wrap": true, "contents": []}
        ]
      }
    }
  }]
})";

// The queue alert of kQueueAlert12 for another patient, number, service point and picture.
inline nlohmann::ordered_json
ExpectedQueueAlert(const QString& cid, const QString& queue, const QString& point,
                   const std::string& picture = "https://phr1.moph.go.th/"
                                                "moph_account_center1.png") {
    // The default picture equals this literal's own hero url, so leaving it out changes only cid,
    // queue and point.
    auto body = nlohmann::ordered_json::parse(kQueueAlert12);
    auto& contents = body["messages"][0]["contents"];
    body["datas"][0] = cid.toStdString();
    contents["hero"]["url"] = picture;
    // contents[1] is the vertical box; its first baseline box holds the single text item that
    // shows the queue number.
    contents["body"]["contents"][1]["contents"][0]["contents"][0]["text"] = queue.toStdString();
    // With queue "12" and the literal's service point, this rebuilds the literal's sentence
    // unchanged.
    contents["body"]["contents"][2]["text"] =
        "คิว " + queue.toStdString() + " รอรับเข้าบริการ อีก 5 นาที ที่ " + point.toStdString();
    return body;
}

// The summary of kSummary for another patient, day, figures and picture.
inline nlohmann::ordered_json ExpectedSummary(const QString& cid, const std::string& date,
                                              const std::string& visits,
                                              const std::string& patients,
                                              const std::string& charges,
                                              const std::string& picture) {
    auto body = nlohmann::ordered_json::parse(kSummary);
    auto& contents = body["messages"][0]["contents"];
    body["datas"][0] = cid.toStdString();
    contents["hero"]["url"] = picture;
    // rows[0] is the title, rows[1] holds the two count boxes and rows[2] the charges line.
    auto& rows = contents["body"]["contents"];
    rows[0]["text"] = "สรุปผู้มารับริการ :" + date;
    // The three spaces must match exactly, since the result is compared whole.
    rows[1]["contents"][0]["contents"][0]["text"] = "ผู้มารับบริการ   " + visits + " ครั้ง";
    rows[1]["contents"][1]["contents"][0]["text"] = "ผู้มารับบริการ   " + patients + " ราย";
    // charges is taken as a string, so its formatting, such as 48250.5, is up to the caller.
    rows[2]["text"] = "ค่าใช้จ่ายรวม : " + charges + " บาท";
    return body;
}

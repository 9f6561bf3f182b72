/*
 * Turns each banking and database record into an nlohmann::json object, with one overload per
 * record type, by assigning each field under a snake-case key. Composite records call the
 * overloads of their parts. A page writes its list through the header's vector template,
 * transaction details nest a whole transaction, a summary nests its rows and totals, and a payment
 * nests its schedule and items. Optional fields go through setIfPresent, which calls recordJson on
 * the contained value, and flags go through setIfTrue, so the set of keys in one object varies
 * with the record. No function keeps state: each builds and returns a fresh value.
 */
#include "tools/RecordJson.h"

#include "tools/JsonDates.h"

namespace quillbrook::tools {

// ---- values -----------------------------------------------------------------------------------

nlohmann::json recordJson(Day day) { return day.description(); }

// This overload takes instants at second precision, so a sys_seconds argument matches it exactly
// instead of converting to the system_clock::time_point of the next overload.
nlohmann::json recordJson(std::chrono::sys_seconds instant) { return jsonDateTime(instant); }

nlohmann::json recordJson(std::chrono::system_clock::time_point instant) { return jsonDateTime(instant); }

// Both keys are always written, which is the shape the money() schema requires; the amount goes
// out as a plain number and is not rounded here.
nlohmann::json recordJson(const Money &money)
{
    return nlohmann::json{{"amount", money.amount}, {"currency", money.currency}};
}

nlohmann::json recordJson(const std::map<std::string, std::string> &map)
{
    // Starting from object() makes an empty map come out as {} rather than null, which is what a
    // default nlohmann::json with no member assigned would be.
    nlohmann::json object = nlohmann::json::object();
    // std::map keys are unique and sorted, so each pair becomes exactly one member and no key
    // overwrites another.
    for (const auto &[key, value] : map)
        object[key] = value;
    return object;
}

// ---- database ---------------------------------------------------------------------------------

nlohmann::json recordJson(const DatabaseStatus &status)
{
    // The order of these assignments is not the order in the output: nlohmann::json keeps object
    // members sorted by key, so the text begins with database_modified whatever is assigned first
    // here.
    nlohmann::json json = nlohmann::json::object();
    json["database_path"] = status.databasePath;
    json["database_modified"] = recordJson(status.databaseModified);
    json["user_version"] = status.userVersion;
    json["schema_verified"] = status.schemaVerified;
    // The password source is written through toString, not through a recordJson overload.
    json["password_source"] = toString(status.passwordSource);
    setIfPresent(json, "money_money_version", status.moneyMoneyVersion);
    return json;
}

// ---- transactions -----------------------------------------------------------------------------

nlohmann::json recordJson(const Transaction &transaction)
{
    // Eight keys are always written (id, date, amount, currency, name, category, account_id,
    // account), which are the ones the transaction() schema requires. Every other key appears only
    // when its optional is set or its flag is true.
    nlohmann::json json = nlohmann::json::object();
    json["id"] = transaction.id;
    json["date"] = recordJson(transaction.date);
    setIfPresent(json, "value_date", transaction.valueDate);
    json["amount"] = transaction.amount;
    json["currency"] = transaction.currency;
    json["name"] = transaction.name;
    setIfPresent(json, "purpose", transaction.purpose);
    json["category"] = transaction.category;
    // A false flag leaves the key out, so a reader must treat a missing uncategorized, pending or
    // checked as false.
    setIfTrue(json, "uncategorized", transaction.uncategorized);
    json["account_id"] = transaction.accountId;
    json["account"] = transaction.account;
    setIfTrue(json, "pending", transaction.pending);
    setIfTrue(json, "checked", transaction.checked);
    setIfPresent(json, "comment", transaction.comment);
    setIfPresent(json, "counterparty_account", transaction.counterpartyAccount);
    setIfPresent(json, "counterparty_bank_code", transaction.counterpartyBankCode);
    setIfPresent(json, "booking_text", transaction.bookingText);
    setIfPresent(json, "split_parent_id", transaction.splitParentId);
    return json;
}

nlohmann::json recordJson(const TransactionDetails &details)
{
    nlohmann::json json = nlohmann::json::object();
    // The whole transaction is nested under one key rather than spread into this object, so its
    // keys cannot clash with the raw and reference fields below.
    json["transaction"] = recordJson(details.transaction);
    setIfPresent(json, "raw_name", details.rawName);
    setIfPresent(json, "raw_purpose", details.rawPurpose);
    setIfPresent(json, "purpose_code", details.purposeCode);
    setIfPresent(json, "booking_key", details.bookingKey);
    setIfPresent(json, "transaction_code", details.transactionCode);
    setIfPresent(json, "text_key_extension", details.textKeyExtension);
    setIfPresent(json, "end_to_end_reference", details.endToEndReference);
    setIfPresent(json, "mandate_reference", details.mandateReference);
    setIfPresent(json, "customer_reference", details.customerReference);
    setIfPresent(json, "creditor_id", details.creditorId);
    setIfPresent(json, "debtor_id", details.debtorId);
    setIfPresent(json, "primanota", details.primanota);
    setIfPresent(json, "return_reason", details.returnReason);
    setIfPresent(json, "provider_id", details.providerId);
    setIfPresent(json, "original_amount", details.originalAmount);
    // An engaged but empty vector still writes splits as [], because setIfPresent only tests the
    // optional. The vector template turns each part into a full transaction object.
    setIfPresent(json, "splits", details.splits);
    // is_split_parent follows the flag rule: it is either true or absent.
    setIfTrue(json, "is_split_parent", details.isSplitParent);
    return json;
}

nlohmann::json recordJson(const TransactionPage &page)
{
    nlohmann::json json = nlohmann::json::object();
    // total, offset and has_more are copied unchanged from the page.
    json["total"] = page.total;
    json["offset"] = page.offset;
    // An empty page writes transactions as [], because the vector template starts from an empty
    // array.
    json["transactions"] = recordJson(page.transactions);
    json["has_more"] = page.hasMore;
    return json;
}

// ---- securities -------------------------------------------------------------------------------

nlohmann::json recordJson(const Security &security)
{
    // quantity is always written, even when it is 0. price, value and purchase_price are optional
    // and are written through the overload of their type; the security() schema gives them as
    // money objects.
    nlohmann::json json = nlohmann::json::object();
    json["id"] = security.id;
    json["account_id"] = security.accountId;
    json["account"] = security.account;
    json["name"] = security.name;
    setIfPresent(json, "isin", security.isin);
    setIfPresent(json, "wkn", security.wkn);
    json["quantity"] = security.quantity;
    setIfPresent(json, "quantity_currency", security.quantityCurrency);
    setIfPresent(json, "price", security.price);
    setIfPresent(json, "price_date", security.priceDate);
    setIfPresent(json, "value", security.value);
    setIfPresent(json, "purchase_price", security.purchasePrice);
    setIfPresent(json, "gain", security.gain);
    setIfPresent(json, "market", security.market);
    setIfTrue(json, "sold", security.sold);
    return json;
}

// ---- balance history --------------------------------------------------------------------------

nlohmann::json recordJson(const BalancePoint &point)
{
    // In nlohmann::json, a braced list whose elements are all two-element pairs with a string
    // first becomes an object, so the result has keys date and balance and is not an array of
    // pairs.
    return nlohmann::json{{"date", recordJson(point.date)}, {"balance", point.balance}};
}

nlohmann::json recordJson(const BalanceSeries &series)
{
    nlohmann::json json = nlohmann::json::object();
    json["account_id"] = series.accountId;
    json["account"] = series.account;
    json["currency"] = series.currency;
    // The points array keeps the order of series.points; an empty series writes [].
    json["points"] = recordJson(series.points);
    return json;
}

// ---- summaries --------------------------------------------------------------------------------

nlohmann::json recordJson(const SummaryRow &row)
{
    nlohmann::json json = nlohmann::json::object();
    // Each dimension the row was grouped by becomes its own key holding the label. A row with an
    // empty keys map, as a total row has, writes only the five fixed keys.
    for (const auto &[dimension, label] : row.keys)
        json[dimension] = label;
    json["currency"] = row.currency;
    // Income and expense pass through roundedAmount before they are written, while net is taken as
    // row.net() returns it.
    json["income"] = roundedAmount(row.income);
    json["expense"] = roundedAmount(row.expense);
    json["net"] = row.net();
    json["count"] = row.count;
    return json;
}

nlohmann::json recordJson(const Summary &summary)
{
    nlohmann::json json = nlohmann::json::object();
    // Each member goes through the overload that matches its type, so group_by, rows and totals
    // follow the same rules as when they are written alone.
    json["group_by"] = recordJson(summary.groupBy);
    json["rows"] = recordJson(summary.rows);
    json["total_rows"] = summary.totalRows;
    json["totals"] = recordJson(summary.totals);
    return json;
}

// ---- statements -------------------------------------------------------------------------------

nlohmann::json recordJson(const Statement &statement)
{
    nlohmann::json json = nlohmann::json::object();
    json["id"] = statement.id;
    json["account_id"] = statement.accountId;
    // account is optional and can be absent while account_id is always written. file_exists is
    // written even when false, unlike the setIfTrue flags.
    setIfPresent(json, "account", statement.account);
    json["title"] = statement.title;
    json["date"] = recordJson(statement.date);
    setIfPresent(json, "number", statement.number);
    setIfPresent(json, "year", statement.year);
    json["path"] = statement.path;
    json["file_exists"] = statement.fileExists;
    return json;
}

nlohmann::json recordJson(const StatementPage &page)
{
    nlohmann::json json = nlohmann::json::object();
    json["total"] = page.total;
    json["offset"] = page.offset;
    json["statements"] = recordJson(page.statements);
    json["has_more"] = page.hasMore;
    return json;
}

nlohmann::json recordJson(const StatementText::Page &page)
{
    nlohmann::json json = nlohmann::json::object();
    json["page"] = page.page;
    // A page without text writes only its page number.
    setIfPresent(json, "text", page.text);
    return json;
}

nlohmann::json recordJson(const StatementText &text)
{
    nlohmann::json json = nlohmann::json::object();
    json["id"] = text.id;
    json["account_id"] = text.accountId;
    setIfPresent(json, "account", text.account);
    json["title"] = text.title;
    json["date"] = recordJson(text.date);
    json["page_count"] = text.pageCount;
    json["pages"] = recordJson(text.pages);
    setIfPresent(json, "next_page", text.nextPage);
    return json;
}

// ---- payments ---------------------------------------------------------------------------------

nlohmann::json recordJson(const Payment::Schedule &schedule)
{
    nlohmann::json json = nlohmann::json::object();
    // every is always written. unit and unit_code are optional independently, so a schedule may
    // carry either, both or neither.
    json["every"] = schedule.every;
    setIfPresent(json, "unit", schedule.unit);
    setIfPresent(json, "unit_code", schedule.unitCode);
    setIfPresent(json, "day", schedule.day);
    return json;
}

nlohmann::json recordJson(const Payment::Item &item)
{
    nlohmann::json json = nlohmann::json::object();
    // Every field here is optional, so an item with nothing set becomes {}, which the
    // paymentItem() schema allows because it requires no key.
    setIfPresent(json, "counterparty", item.counterparty);
    setIfPresent(json, "counterparty_iban", item.counterpartyIban);
    setIfPresent(json, "counterparty_bic", item.counterpartyBic);
    setIfPresent(json, "amount", item.amount);
    setIfPresent(json, "currency", item.currency);
    setIfPresent(json, "purpose", item.purpose);
    setIfPresent(json, "end_to_end_reference", item.endToEndReference);
    return json;
}

nlohmann::json recordJson(const Payment &payment)
{
    nlohmann::json json = nlohmann::json::object();
    // Only id, type, account_id, amount and currency are always present. When set, schedule nests
    // the Schedule overload and items becomes an array of Item objects.
    json["id"] = payment.id;
    json["type"] = payment.type;
    json["account_id"] = payment.accountId;
    setIfPresent(json, "account", payment.account);
    setIfPresent(json, "date", payment.date);
    setIfPresent(json, "next_date", payment.nextDate);
    setIfPresent(json, "first_date", payment.firstDate);
    setIfPresent(json, "last_date", payment.lastDate);
    setIfPresent(json, "schedule", payment.schedule);
    json["amount"] = payment.amount;
    json["currency"] = payment.currency;
    setIfPresent(json, "counterparty", payment.counterparty);
    setIfPresent(json, "counterparty_iban", payment.counterpartyIban);
    setIfPresent(json, "counterparty_bic", payment.counterpartyBic);
    setIfPresent(json, "counterparty_account_id", payment.counterpartyAccountId);
    setIfPresent(json, "counterparty_account", payment.counterpartyAccount);
    setIfPresent(json, "purpose", payment.purpose);
    setIfPresent(json, "purpose_code", payment.purposeCode);
    setIfPresent(json, "item_count", payment.itemCount);
    setIfPresent(json, "items", payment.items);
    setIfPresent(json, "template_group", payment.templateGroup);
    setIfPresent(json, "template_name", payment.templateName);
    return json;
}

nlohmann::json recordJson(const PaymentPage &page)
{
    nlohmann::json json = nlohmann::json::object();
    // This has the same shape as the transaction and statement pages, with the list under
    // payments.
    json["total"] = page.total;
    json["offset"] = page.offset;
    json["payments"] = recordJson(page.payments);
    json["has_more"] = page.hasMore;
    return json;
}

} // namespace quillbrook::tools

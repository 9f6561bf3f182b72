// Writes every output schema as JSON, for the Node validator.
//
//   quillbrook_output_schemas          one object {name: schema} on standard output
//   quillbrook_output_schemas FOLDER   one file per schema: FOLDER/<tool>.json, FOLDER/records/<record>.json
//
// Tool schemas are named by their tool, record schemas "records/" and their constant's name.
#include "tools/OutputSchema.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <utility>
#include <vector>

namespace {

using nlohmann::json;
namespace schema = quillbrook::tools::OutputSchema;

// Names with "records/" turn into files in the records subfolder, which main creates first. The
// list order is the order the files are written.
std::vector<std::pair<std::string, const json *>> allSchemas() {
    return {
        {"database_status", &schema::databaseStatus()},
        {"list_accounts", &schema::accountList()},
        {"list_categories", &schema::categoryList()},
        {"search_transactions", &schema::transactionPage()},
        {"get_transactions", &schema::transactionDetailsList()},
        {"summarize_transactions", &schema::summary()},
        {"balance_history", &schema::balanceHistory()},
        {"list_securities", &schema::securityList()},
        {"list_statements", &schema::statementPage()},
        {"list_payments", &schema::paymentPage()},
        {"read_statement", &schema::statementText()},
        {"sql_query", &schema::queryResult()},
        {"records/money", &schema::money()},
        {"records/accountGroup", &schema::accountGroup()},
        {"records/account", &schema::account()},
        {"records/categoryGroup", &schema::categoryGroup()},
        {"records/category", &schema::category()},
        {"records/transaction", &schema::transaction()},
        {"records/transactionDetails", &schema::transactionDetails()},
        {"records/summaryRow", &schema::summaryRow()},
        {"records/balancePoint", &schema::balancePoint()},
        {"records/balanceSeries", &schema::balanceSeries()},
        {"records/security", &schema::security()},
        {"records/statement", &schema::statement()},
        {"records/statementPageText", &schema::statementPageText()},
        {"records/paymentSchedule", &schema::paymentSchedule()},
        {"records/paymentItem", &schema::paymentItem()},
        {"records/payment", &schema::payment()},
    };
}

} // namespace

// Exit code 2 means wrong usage, 1 means output that could not be written, and 0 means success.
int main(int argc, char **argv) {
    if (argc > 2) {
        std::cerr << "usage: " << argv[0] << " [FOLDER]\n";
        return 2;
    }
    if (argc == 1) {
        // nlohmann::json keeps object keys sorted, so the bundle lists the schemas alphabetically,
        // not in the order of allSchemas.
        json bundle = json::object();
        for (const auto &[name, value] : allSchemas())
            bundle[name] = *value;
        std::cout << bundle.dump(2) << '\n';
        // Stream state catches a failed write to standard output.
        return std::cout.good() ? 0 : 1;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code error;
    // The error_code overload reports failure instead of throwing, and an existing folder is not
    // an error. FOLDER itself is created along with records.
    std::filesystem::create_directories(folder / "records", error);
    if (error) {
        std::cerr << "cannot create " << (folder / "records").string() << ": " << error.message() << '\n';
        return 1;
    }
    for (const auto &[name, value] : allSchemas()) {
        // "records/money" becomes FOLDER/records/money.json.
        const auto path = folder / (name + ".json");
        std::ofstream out(path);
        out << value->dump(2) << '\n';
        // The first write that fails stops the program, and files written before it stay in place.
        if (!out) {
            std::cerr << "cannot write " << path.string() << '\n';
            return 1;
        }
    }
    return 0;
}

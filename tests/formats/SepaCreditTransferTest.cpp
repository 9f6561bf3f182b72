/*
 * Tests SEPACreditTransfers::read, which turns a pain.001 credit-transfer XML document, given as
 * text or bytes, into one PaymentItem per CdtTrfTxInf element. It gives no value when the document
 * is not well-formed or declares entities. document() wraps transaction fragments in a fixed
 * header with debtor data, so the tests also show that the debtor side is not copied into items.
 * Two parameterised suites cover single fields and whole documents, and each case carries a name
 * that PrintTo and the suite's name generator use instead of its bytes. Expected items start from
 * a default PaymentItem and set only the fields the fragment should fill.
 */
#include "formats/SepaCreditTransfer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quillbrook {
namespace {

using Items = std::vector<PaymentItem>;

// A pain.001 document as MoneyMoney sends it: a debtor with name, IBAN and BIC around the
// given CdtTrfTxInf elements.
std::string document(const std::string &transactions)
{
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<Document xmlns="urn:iso:std:iso:20022:tech:xsd:pain.001.001.03" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
  <CstmrCdtTrfInitn>
    <GrpHdr><MsgId>MSG-1</MsgId><NbOfTxs>2</NbOfTxs><InitgPty><Nm>Erika Mustermann</Nm></InitgPty></GrpHdr>
    <PmtInf>
      <PmtInfId>PMT-1</PmtInfId>
      <Dbtr><Nm>Erika Mustermann</Nm></Dbtr>
      <DbtrAcct><Id><IBAN>DE02120300000000202051</IBAN></Id></DbtrAcct>
      <DbtrAgt><FinInstnId><BIC>BYLADEM1001</BIC></FinInstnId></DbtrAgt>
)" + transactions + R"(
    </PmtInf>
  </CstmrCdtTrfInitn>
</Document>
)";
}

// A full transaction that touches every field read: the reference, the amount with its currency,
// the creditor agent's BICFI, the name, the IBAN and two Ustrd lines.
const std::string kExampleTransaction = R"(
      <CdtTrfTxInf>
        <PmtId><EndToEndId>INV-1</EndToEndId></PmtId>
        <Amt><InstdAmt Ccy="EUR">12.50</InstdAmt></Amt>
        <CdtrAgt><FinInstnId><BICFI>COBADEFFXXX</BICFI></FinInstnId></CdtrAgt>
        <Cdtr><Nm>Example Ltd</Nm></Cdtr>
        <CdtrAcct><Id><IBAN>DE89370400440532013000</IBAN></Id></CdtrAcct>
        <RmtInf><Ustrd>Invoice 1</Ustrd><Ustrd>and 2</Ustrd></RmtInf>
      </CdtTrfTxInf>)";

// The item kExampleTransaction must give. The amount is negated from the document's 12.50, and the
// two Ustrd lines are joined with one space.
PaymentItem exampleItem()
{
    PaymentItem item;
    item.counterparty = "Example Ltd";
    item.counterpartyIban = "DE89370400440532013000";
    item.counterpartyBic = "COBADEFFXXX";
    item.amount = -12.5;
    item.currency = "EUR";
    item.purpose = "Invoice 1 and 2";
    item.endToEndReference = "INV-1";
    return item;
}

// A plain function pointer is enough because every caller passes a lambda without captures, which
// converts to one. The item starts default-constructed, so untouched fields stay empty.
PaymentItem itemWith(void (*change)(PaymentItem &))
{
    PaymentItem item;
    change(item);
    return item;
}

TEST(SEPACreditTransfers, ReadsTheCreditorSideOfATransaction)
{
    EXPECT_EQ(SEPACreditTransfers::read(document(kExampleTransaction)), Items{exampleItem()});
}

TEST(SEPACreditTransfers, ReadsBytesAsWell)
{
    const std::string text = document(kExampleTransaction);
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    // The byte overload must give the same items as the text overload for the same content.
    EXPECT_EQ(SEPACreditTransfers::read(bytes), Items{exampleItem()});
}

TEST(SEPACreditTransfers, KeepsTransactionsInDocumentOrder)
{
    // Uses BIC rather than BICFI, an amount surrounded by line breaks and a padded name, and has
    // no account or remittance data.
    const std::string second = R"(
      <CdtTrfTxInf>
        <PmtId><EndToEndId>NOTPROVIDED</EndToEndId></PmtId>
        <Amt><InstdAmt Ccy="CHF">
             7
        </InstdAmt></Amt>
        <CdtrAgt><FinInstnId><BIC>UBSWCHZH80A</BIC></FinInstnId></CdtrAgt>
        <Cdtr><Nm>  Zweite   Firma  </Nm></Cdtr>
      </CdtTrfTxInf>)";
    PaymentItem expected;
    // Only the ends of the name are trimmed; inner runs of spaces stay as written.
    expected.counterparty = "Zweite   Firma";
    expected.counterpartyBic = "UBSWCHZH80A";
    expected.amount = -7;
    expected.currency = "CHF";
    // Items come back in document order, and the NOTPROVIDED reference leaves the second item
    // without an end-to-end reference.
    EXPECT_EQ(SEPACreditTransfers::read(document(kExampleTransaction + second)), (Items{exampleItem(), expected}));
}

// One transaction fragment and the only item it must give.
struct FieldCase {
    const char *name;
    std::string transaction;
    PaymentItem item;
};

// Names the case in test lists instead of dumping its bytes.
void PrintTo(const FieldCase &c, std::ostream *os)
{
    *os << c.name;
}

// Parameterised over FieldCase so each fragment reports as its own named test.
class SEPACreditTransferFields : public ::testing::TestWithParam<FieldCase> {};

TEST_P(SEPACreditTransferFields, ReadsOneTransaction)
{
    EXPECT_EQ(SEPACreditTransfers::read(document(GetParam().transaction)), Items{GetParam().item});
}

// Fields are filled only from the expected paths inside a transaction. A DbtrAcct or UltmtDbtr
// inside it, a BIC under an intermediary agent, or an IBAN whose parent is not Id give nothing.
// Blank Ustrd lines are skipped. Entity and character references are decoded, while CDATA content,
// comments and processing instructions add no text; the text around a comment is still joined. The
// last lambda names each test after its case, so names must stay unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, SEPACreditTransferFields,
    ::testing::Values(
        FieldCase{"Empty", "<CdtTrfTxInf/>", {}},
        FieldCase{"NotProvidedReference",
                  "<CdtTrfTxInf><PmtId><EndToEndId>NOTPROVIDED</EndToEndId></PmtId></CdtTrfTxInf>", {}},
        FieldCase{"Reference", "<CdtTrfTxInf><PmtId><EndToEndId> R-7 </EndToEndId></PmtId></CdtTrfTxInf>",
                  itemWith([](PaymentItem &i) { i.endToEndReference = "R-7"; })},
        // The currency is taken from the start tag, the amount only when the text reads.
        FieldCase{"DecimalComma", R"(<CdtTrfTxInf><Amt><InstdAmt Ccy="EUR">12,50</InstdAmt></Amt></CdtTrfTxInf>)",
                  itemWith([](PaymentItem &i) { i.currency = "EUR"; })},
        FieldCase{"AmountWithLineBreaks",
                  "<CdtTrfTxInf><Amt><InstdAmt Ccy=\"USD\">\n\t 0.10 \r\n</InstdAmt></Amt></CdtTrfTxInf>",
                  itemWith([](PaymentItem &i) {
                      i.amount = -0.1;
                      i.currency = "USD";
                  })},
        FieldCase{"AmountWithoutCurrency", "<CdtTrfTxInf><Amt><InstdAmt>3</InstdAmt></Amt></CdtTrfTxInf>",
                  itemWith([](PaymentItem &i) { i.amount = -3; })},
        FieldCase{"EmptyAmount", "<CdtTrfTxInf><Amt><InstdAmt Ccy=\"EUR\">  </InstdAmt></Amt></CdtTrfTxInf>",
                  itemWith([](PaymentItem &i) { i.currency = "EUR"; })},
        FieldCase{"DebtorAccountInsideTransaction",
                  "<CdtTrfTxInf><DbtrAcct><Id><IBAN>DE02120300000000202051</IBAN></Id></DbtrAcct>"
                  "<UltmtDbtr><Nm>Someone</Nm></UltmtDbtr></CdtTrfTxInf>",
                  {}},
        FieldCase{"BICOutsideCreditorAgent",
                  "<CdtTrfTxInf><IntrmyAgt1><FinInstnId><BIC>DEUTDEFF</BIC></FinInstnId></IntrmyAgt1></CdtTrfTxInf>",
                  {}},
        FieldCase{"IBANNeedsIdAsParent", "<CdtTrfTxInf><CdtrAcct><IBAN>DE89</IBAN></CdtrAcct></CdtTrfTxInf>", {}},
        FieldCase{"PurposeSkipsEmptyLines",
                  "<CdtTrfTxInf><RmtInf><Ustrd> </Ustrd><Ustrd>Miete</Ustrd><Ustrd/><Ustrd>Mai</Ustrd></RmtInf>"
                  "</CdtTrfTxInf>",
                  itemWith([](PaymentItem &i) { i.purpose = "Miete Mai"; })},
        // A later element of the same kind replaces the field, also when it is empty.
        FieldCase{"EmptyNameReplaces", "<CdtTrfTxInf><Cdtr><Nm>A</Nm><Nm></Nm></Cdtr></CdtTrfTxInf>", {}},
        FieldCase{"EntitiesAndCharacterReferences",
                  "<CdtTrfTxInf><Cdtr><Nm>M&amp;M M&#xFC;ller &lt;GmbH&gt;</Nm></Cdtr></CdtTrfTxInf>",
                  itemWith([](PaymentItem &i) { i.counterparty = "M&M Müller <GmbH>"; })},
        // Only the text after the last child counts: the element's own text is reset by each
        // element start and end.
        FieldCase{"MixedContent", "<CdtTrfTxInf><Cdtr><Nm>Alpha<Sub>x</Sub>Beta</Nm></Cdtr></CdtTrfTxInf>",
                  itemWith([](PaymentItem &i) { i.counterparty = "Beta"; })},
        FieldCase{"CDATAIsNotText",
                  "<CdtTrfTxInf><Cdtr><Nm><![CDATA[Hidden]]></Nm></Cdtr>"
                  "<RmtInf><Ustrd>a<![CDATA[b]]>c</Ustrd></RmtInf></CdtTrfTxInf>",
                  itemWith([](PaymentItem &i) { i.purpose = "ac"; })},
        FieldCase{"CommentsAndProcessingInstructionsIgnored",
                  "<CdtTrfTxInf><Cdtr><Nm>Ex<!-- note -->ample<?pi data?></Nm></Cdtr></CdtTrfTxInf>",
                  itemWith([](PaymentItem &i) { i.counterparty = "Example"; })}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SEPACreditTransfers, ZeroAmountHasNoSign)
{
    const auto items = SEPACreditTransfers::read(document("<CdtTrfTxInf><Amt><InstdAmt>0</InstdAmt></Amt></CdtTrfTxInf>"));
    // The optional, the count and the amount are all checked before they are dereferenced below.
    ASSERT_TRUE(items && items->size() == 1 && (*items)[0].amount);
    // The amount is negated on read, and negating 0 gives -0.0, which compares equal to 0; only
    // signbit shows the difference.
    EXPECT_FALSE(std::signbit(*(*items)[0].amount));
}

TEST(SEPACreditTransfers, TransactionStartedAnewDropsTheOpenOne)
{
    // A CdtTrfTxInf inside another starts a new item; the outer one is gone when the inner ends.
    const auto items = SEPACreditTransfers::read(document(
        "<CdtTrfTxInf><Cdtr><Nm>Outer</Nm></Cdtr><CdtTrfTxInf><Cdtr><Nm>Inner</Nm></Cdtr></CdtTrfTxInf>"
        "</CdtTrfTxInf>"));
    // Only the inner item comes back: the name collected before the nested start is lost, and the
    // closing outer tag does not produce a second item.
    EXPECT_EQ(items, Items{itemWith([](PaymentItem &i) { i.counterparty = "Inner"; })});
}

// A whole document and what read must return: an empty Items when the document reads but holds no
// transactions, and no value when it is refused.
struct DocumentCase {
    const char *name;
    std::string xml;
    std::optional<Items> items;
};

// Names the case in test lists instead of dumping its bytes.
void PrintTo(const DocumentCase &c, std::ostream *os)
{
    *os << c.name;
}

class SEPACreditTransferDocuments : public ::testing::TestWithParam<DocumentCase> {};

TEST_P(SEPACreditTransferDocuments, ReadsOrRefuses)
{
    EXPECT_EQ(SEPACreditTransfers::read(GetParam().xml), GetParam().items);
}

// Cuts the document just before the remittance information, so the parser reaches the end with
// elements still open.
std::string truncated()
{
    const std::string whole = document(kExampleTransaction);
    return whole.substr(0, whole.find("<RmtInf>"));
}

// Inserts a DOCTYPE without an internal subset right before the root element, after the XML
// declaration.
std::string withPlainDoctype()
{
    std::string whole = document(kExampleTransaction);
    return whole.insert(whole.find("<Document"), "<!DOCTYPE Document>\n");
}

// Documents are refused for empty input, non-XML bytes, mismatched tags, content after the root
// element, invalid UTF-8 and a reference to an undeclared entity. Any entity declaration in an
// internal subset refuses the document, whether general or parameter, internal or external. A
// DOCTYPE with no declarations, or with only an external identifier, reads normally. The declared
// encoding is honoured: the Latin-1 byte in the name arrives as UTF-8 in the item.
INSTANTIATE_TEST_SUITE_P(
    Cases, SEPACreditTransferDocuments,
    ::testing::Values(
        DocumentCase{"NoTransactions", document(""), Items{}},
        DocumentCase{"DebtorOnlyOutsideTransactions", document("<Cdtr><Nm>Nobody</Nm></Cdtr>"), Items{}},
        // Names are matched as written: a prefixed document matches no rule.
        DocumentCase{"NamespacePrefix",
                     "<p:Document xmlns:p=\"urn:iso:std:iso:20022:tech:xsd:pain.001.001.03\"><p:CdtTrfTxInf>"
                     "<p:Cdtr><p:Nm>X</p:Nm></p:Cdtr></p:CdtTrfTxInf></p:Document>",
                     Items{}},
        DocumentCase{"Truncated", truncated(), std::nullopt},
        DocumentCase{"Empty", "", std::nullopt},
        DocumentCase{"NotXML", "PK\x03\x04 binary", std::nullopt},
        DocumentCase{"MismatchedTags", "<Document><CdtTrfTxInf></Document></CdtTrfTxInf>", std::nullopt},
        DocumentCase{"TrailingGarbage", document(kExampleTransaction) + "<Another/>", std::nullopt},
        DocumentCase{"InvalidUTF8", document("<CdtTrfTxInf><Cdtr><Nm>\xC3\x28</Nm></Cdtr></CdtTrfTxInf>"),
                     std::nullopt},
        DocumentCase{"UndefinedEntity", document("<CdtTrfTxInf><Cdtr><Nm>&nbsp;</Nm></Cdtr></CdtTrfTxInf>"),
                     std::nullopt},
        // A DOCTYPE without declarations is harmless and read as usual.
        DocumentCase{"PlainDoctype", withPlainDoctype(), Items{exampleItem()}},
        // Any entity declaration is refused: that is how a few bytes expand into gigabytes.
        DocumentCase{"InternalEntity",
                     "<!DOCTYPE Document [<!ENTITY who \"Example Ltd\">]>"
                     "<Document><CdtTrfTxInf><Cdtr><Nm>&who;</Nm></Cdtr></CdtTrfTxInf></Document>",
                     std::nullopt},
        DocumentCase{"BillionLaughs",
                     "<!DOCTYPE Document [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                     "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>"
                     "<Document><CdtTrfTxInf><Cdtr><Nm>&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;</Nm></Cdtr>"
                     "</CdtTrfTxInf></Document>",
                     std::nullopt},
        DocumentCase{"ExternalEntity",
                     "<!DOCTYPE Document [<!ENTITY secret SYSTEM \"file:///etc/passwd\">]>"
                     "<Document><CdtTrfTxInf><Cdtr><Nm>&secret;</Nm></Cdtr></CdtTrfTxInf></Document>",
                     std::nullopt},
        DocumentCase{"ParameterEntity",
                     "<!DOCTYPE Document [<!ENTITY % remote SYSTEM \"http://127.0.0.1:9/x.dtd\"> %remote;]>"
                     "<Document/>",
                     std::nullopt},
        // An external DTD is never fetched; the document itself still reads.
        DocumentCase{"ExternalDTDNotLoaded",
                     "<!DOCTYPE Document SYSTEM \"file:///etc/passwd\">"
                     "<Document><CdtTrfTxInf><Cdtr><Nm>X</Nm></Cdtr></CdtTrfTxInf></Document>",
                     Items{itemWith([](PaymentItem &i) { i.counterparty = "X"; })}},
        DocumentCase{"Latin1Declared",
                     "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Document><CdtTrfTxInf><Cdtr><Nm>M\xFCller</Nm>"
                     "</Cdtr></CdtTrfTxInf></Document>",
                     Items{itemWith([](PaymentItem &i) { i.counterparty = "Müller"; })}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SEPACreditTransfers, ReadsLargeDocuments)
{
    // More than one feed to the parser.
    std::string transactions;
    // 20000 copies push the text past 2 << 20, that is 2,097,152 bytes. The assertion below checks
    // this, so the test keeps needing several feeds even if the fragment shrinks.
    const int count = 20000;
    for (int n = 0; n < count; ++n)
        transactions += kExampleTransaction;
    ASSERT_GT(transactions.size(), std::size_t(2) << 20);
    const auto items = SEPACreditTransfers::read(document(transactions));
    ASSERT_TRUE(items);
    EXPECT_EQ(items->size(), std::size_t(count));
    // Checking the last item catches a transaction that is read wrongly or dropped at the end of a
    // feed.
    EXPECT_EQ(items->back(), exampleItem());
}

} // namespace
} // namespace quillbrook
